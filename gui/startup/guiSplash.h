#pragma once

#include <QSplashScreen>

// The product logo while the manager starts; closes itself after a while.
class guiSplash : public QSplashScreen
{
    Q_OBJECT

public:
    guiSplash();

    static void SetShowTime(int iMilliseconds);

public Q_SLOTS:
    void closeWindow();
};
