#include "OxSizes.h"

#include <cmath>

quint64 GBToSectors(double gb)
{
    if (!(gb > 0.0))
        return 0;
    const double sectors = std::trunc(gb * 2097152.0);
    // Saturate instead of overflowing the conversion.
    if (sectors >= 18446744073709551615.0)
        return ~quint64(0);
    return quint64(sectors);
}
