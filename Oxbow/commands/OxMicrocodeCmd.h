#ifndef OXMICROCODECMD_H
#define OXMICROCODECMD_H

#include "OxCommand.h"

#include <QByteArray>

#include <memory>

class OxBlob;

// Without an image: asks for the firmware versions of the boxes of its payload
// system. With an image (an OxBlob child): asks the daemon to write it into
// one firmware bank of those boxes. Also holds the checks that decide whether
// a file is a firmware image for this chip.
class OxMicrocodeCmd : public OxCommand
{
public:
    // A firmware image is 64 KiB; up to three bytes more are tolerated.
    static constexpr int IMAGE_SIZE = 0x10000;
    static constexpr int IMAGE_SIZE_TOLERANCE = 3;
    static constexpr int CHECKSUM_COVERED_SIZE = 0xE000;
    static constexpr int PRODUCT_ID_OFFSET = 0xFFF6;
    static constexpr int VERSION_OFFSET = 0xFFF8;
    static constexpr int CHECKSUM_OFFSET = 0xFFFC;
    static constexpr quint16 PRODUCT_ID = 0x8810;

    OxMicrocodeCmd();
    // The image is copied (through the factory), the payload is not.
    OxMicrocodeCmd(const OxMicrocodeCmd &other);
    OxMicrocodeCmd &operator=(const OxMicrocodeCmd &other);
    ~OxMicrocodeCmd() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;

    // The whole file becomes the image's data.
    virtual bool LoadFile(const QString &path);
    virtual bool CheckDataChecksum(const QByteArray &data) const;
    // Checks the length itself: shorter data never passes.
    virtual bool CheckProductID(const QByteArray &data) const;

    bool CheckLoadedImage() const;
    OxBlob *GetImage() const { return pImage.get(); }
    // The command owns the image; an image it held before is deleted.
    void SetImage(OxBlob *pNewImage);
    int GetBankNum() const { return BankNum; }
    void SetBankNum(int bank) { BankNum = bank; }

private:
    std::unique_ptr<OxBlob> pImage;
    int BankNum = 0;
};

#endif // OXMICROCODECMD_H
