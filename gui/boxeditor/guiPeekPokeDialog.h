/*
 * Declares the service dialog that shows a box's chip memory as a grid of NUM_ROWS rows by
 * NUM_COLUMNS byte cells, beneath an area choice, an address field and a length field. ReadData
 * and WriteData are the slots behind its buttons. ShowData takes bytes together with the address
 * they belong to, and SetRowLabels labels the rows from a base address.
 */
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QComboBox;
class QLineEdit;
class QTableWidget;
class guiSystemDisplay;

// Reads and writes up to 512 bytes of one box's chip memory, for service
// work. Belongs to the box's configuration window; Close only hides it.
class guiPeekPokeDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int NUM_ROWS = 64;
    static constexpr int NUM_COLUMNS = 8;
    // 64 rows of 8 cells give 512, the most bytes one read or write can cover.
    static constexpr quint32 MAX_LENGTH = NUM_ROWS * NUM_COLUMNS;

    guiPeekPokeDialog(guiSystemDisplay *pSystemDisplay, const QString &boxSerial);
    ~guiPeekPokeDialog() override;

    void Reset();
    void SetRowLabels(quint32 uiBase);
    // The getters hand the value back through the reference and return a bool, so a caller checks
    // the result before using the value.
    bool GetAddress(quint32 &uiAddress);
    void SetAddress(quint32 uiAddress);
    bool GetLength(quint32 &uiLength);
    void SetLength(quint32 uiLength);
    int GetAddressMode() const;
    void SetAddressMode(int mode);
    void ShowData(const QByteArray &data, quint32 uiAddress);
    QString GetBoxSerial() const { return strBoxSerial; }
    QTableWidget *GetTable() const { return pTable; }

public Q_SLOTS:
    void ReadData();
    void WriteData();
    void Close();

private:
    void BuildUserInterface();
    QWidget *PromptParent();
    void Warn(const QString &text);

    // A QPointer reads as null once the display it names is destroyed, instead of dangling.
    QPointer<guiSystemDisplay> pSystemDisplay;
    QString strBoxSerial;
    QComboBox *pAreaChoice = nullptr;
    QLineEdit *pAddressField = nullptr;
    QLineEdit *pLengthField = nullptr;
    QTableWidget *pTable = nullptr;
};
