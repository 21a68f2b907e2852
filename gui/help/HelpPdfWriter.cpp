// Prints the manager's help document, written as HTML, to the PDF that its
// Display Help opens: oxhelppdf HELP.html OUTPUT.pdf

#include "ProductInfo.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: oxhelppdf HELP.html OUTPUT.pdf\n");
        return 2;
    }
    QFile source(arguments.at(1));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "oxhelppdf: cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    ProductInfo::ApplyBranding();
    const QString product = ProductInfo::GetProductName();
    QString html = QString::fromUtf8(source.readAll());
    html.replace(QStringLiteral("@PRODUCT@"), product.toHtmlEscaped());

    // Written whole or not at all: a failed run leaves no half document.
    QSaveFile output(arguments.at(2));
    if (!output.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "oxhelppdf: cannot write %s\n", qPrintable(arguments.at(2)));
        return 1;
    }
    {
        QPdfWriter writer(&output);
        writer.setTitle(product + QStringLiteral(" Configuration Tool Help"));
        writer.setCreator(QStringLiteral("OxManager"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
            QMarginsF(8, 8, 8, 8), QPageLayout::Millimeter)); // the document adds its own
        QTextDocument document;
        document.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        document.setHtml(html);
        document.print(&writer);
    }
    if (!output.commit()) {
        std::fprintf(stderr, "oxhelppdf: cannot write %s\n", qPrintable(arguments.at(2)));
        return 1;
    }
    return 0;
}
