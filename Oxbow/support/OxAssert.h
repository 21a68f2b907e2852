#ifndef OXASSERT_H
#define OXASSERT_H

// Prints the assertion banner to the error stream; aborts when abortProgram is
// set, otherwise exits with exitStatus (returns when that is 0).
void ReportAssertion(const char *fileName, long line, const char *expression, bool abortProgram,
                     int exitStatus);

// For internal consistency checks only: outside data must be refused before
// it can reach one of these.
#define OX_ASSERT(expr)                                                                            \
    do {                                                                                           \
        if (!(expr))                                                                               \
            ReportAssertion(__FILE__, __LINE__, #expr, true, -1);                                  \
    } while (false)

#endif // OXASSERT_H
