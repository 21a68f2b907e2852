// The main of every benchmark that needs no widgets: a QCoreApplication
// (sockets, queued deliveries and SQL need one), then the run.

#include "BenchRun.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return RunBenchmarks(argc, argv);
}
