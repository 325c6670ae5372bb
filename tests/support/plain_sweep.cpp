#include "support/plain_sweep.h"

namespace korvella {

void AccumulatePlain(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count,
                     Extended tolerance, PassTotals& totals) {
  Extended sum = totals.DifferenceSum;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char a = bytes1[i];
    const unsigned char b = bytes2[i];
    ++totals.Histogram1[a];
    ++totals.Histogram2[b];
    const int difference = PairDifference(a, b);
    if (difference > 0) {
      const Extended quotient = Extended(difference) / tolerance;
      sum = quotient + sum;
    }
  }
  totals.DifferenceSum = sum;
}

}  // namespace korvella
