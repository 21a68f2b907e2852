#ifndef OXBLOB_H
#define OXBLOB_H

#include "OxObject.h"

#include <QByteArray>

// Raw data inside a sentence (the firmware image of the microcode command):
// Base64 text in Data lines of 200 characters, with the text length and a
// 16-bit CRC of the raw data. A received blob holds only the text and decodes
// it when its data is first asked for.
class OxBlob : public OxObject
{
public:
    // Longest text a received blob accepts. Four MiB of text (three of data) fit a sentence with
    // room to spare.
    static constexpr quint32 MAX_TEXT_SIZE = 4 * 1024 * 1024;
    static constexpr int CHARS_PER_LINE = 200;

    OxBlob() = default;
    OxBlob(const OxBlob &other) = default;
    OxBlob &operator=(const OxBlob &other) = default;
    ~OxBlob() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    // Refuses (false) a TextSize above MAX_TEXT_SIZE. Nothing is allocated
    // for TextSize: the text holds what the Data lines brought, up to it.
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    bool HandleUnknownElement(const QString &name, const QXmlStreamAttributes &attributes) override;

    virtual QByteArray GetData();
    virtual bool SetData(const QByteArray &newData);
    virtual bool LoadFile(const QString &path);
    virtual quint64 CalcChecksum() const;
    virtual bool VerifyChecksum();

    bool EncodeBase64();
    bool DecodeBase64();

    quint32 GetTextSize() const { return TextSize; }
    quint64 GetReceivedChecksum() const { return checksum; }

private:
    QByteArray data;
    QByteArray text;
    quint32 TextSize = 0;
    quint64 checksum = 0;
};

#endif // OXBLOB_H
