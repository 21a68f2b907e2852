#ifndef OXPEEKPOKECMD_H
#define OXPEEKPOKECMD_H

#include "OxCommand.h"

#include <QByteArray>

// Reads (peek) or writes (poke) a stretch of one box's chip memory. The bytes
// travel in the command as hexadecimal numbers in Data children: in the
// request for a write, in the reply for a read.
class OxPeekPokeCmd : public OxCommand
{
public:
    // The chip's largest transfer. A larger Length is kept for the daemon to
    // refuse, but no data is held for it.
    static constexpr int MAX_LENGTH = 512;
    static constexpr int BYTES_PER_LINE = 200;
    static constexpr quint32 NO_ADDRESS = 0xFFFFFFFFu;

    OxPeekPokeCmd() = default;
    OxPeekPokeCmd(const OxPeekPokeCmd &other) = default;
    OxPeekPokeCmd &operator=(const OxPeekPokeCmd &other) = default;
    ~OxPeekPokeCmd() override;

    int GetType() const override;
    QString GetClassName() const override;
    QTextStream &WriteXml(QTextStream &stream) override;
    bool ReadAttributes(const QXmlStreamAttributes &attributes) override;
    bool HandleUnknownElement(const QString &name, const QXmlStreamAttributes &attributes) override;
    ExecResult ServerSideExecute(OxReplyChannel *pConnection) override;

    QByteArray GetData() const { return data; }
    void SetData(const QByteArray &newData) { data = newData; }
    bool GetReadOp() const { return ReadOp; }
    void SetReadOp(bool bReadOp) { ReadOp = bReadOp; }
    QString GetBoxSN() const { return BoxSN; }
    void SetBoxSN(const QString &serialNumber) { BoxSN = serialNumber; }
    unsigned int GetAddressMode() const { return AddressMode; }
    void SetAddressMode(unsigned int mode) { AddressMode = mode; }
    // Unsigned on the wire both ways; the initial value means none chosen.
    quint32 GetAddress() const { return Address; }
    void SetAddress(quint32 address) { Address = address; }
    int GetLength() const { return Length; }
    void SetLength(int length) { Length = length; }
    // How many bytes the Data children of a received command held; the data
    // holds exactly these (Length only bounds them).
    int GetReceivedDataCount() const { return iFillPosition; }

private:
    // The most bytes the data takes while reading: Length, when it is 1 to
    // MAX_LENGTH, else none.
    int ReceivedDataSize() const;

    QByteArray data;
    bool ReadOp = true;
    QString BoxSN;
    unsigned int AddressMode = 4; // none chosen
    quint32 Address = NO_ADDRESS;
    int Length = -1;
    int iFillPosition = 0;
};

#endif // OXPEEKPOKECMD_H
