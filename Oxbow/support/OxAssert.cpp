/*
 * Prints a framed report of file, line and expression to stderr, then aborts, or exits with the
 * given status, or returns to the caller when that status is zero.
 */
#include "OxAssert.h"

#include <cstdio>
#include <cstdlib>

void ReportAssertion(const char *fileName, long line, const char *expression, bool abortProgram,
                     int exitStatus)
{
    static const char stars[] =
            "************************************************************************";
    std::fprintf(stderr, "\n%s\n", stars);
    std::fprintf(stderr, "***\tAssertion failure!\n");
    std::fprintf(stderr, "***\tfile   : \"%s\"\n", fileName);
    std::fprintf(stderr, "***\tline   : %ld\n", line);
    std::fprintf(stderr, "***\texpr   : \"%s\".\n", expression);
    std::fprintf(stderr, "%s\n\n", stars);
    // Flushed before abort, since std::abort does not flush stdio buffers and the report would
    // otherwise be lost.
    std::fflush(stderr);
    if (abortProgram)
        std::abort();
    std::fprintf(stderr, "Exiting (status = %d).\n", exitStatus);
    std::fflush(stderr);
    // With status 0 the call returns and the caller carries on after the report.
    if (exitStatus != 0)
        std::exit(exitStatus);
}
