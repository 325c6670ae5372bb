/*
 * Defines the reference sweep that faster counting is held to: AccumulatePlain walks the pairs in
 * order, adding to the caller's totals, and the testing helpers run it from empty totals with
 * kTolerance and compare two totals.
 */
#include "support/plain_sweep.h"

#include "support/extended_support.h"
#include "support/test_bytes.h"

namespace korvella {

void AccumulatePlain(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count,
                     Extended tolerance, PassTotals& totals) {
  // Starting from the sum already held lets calls be chained over consecutive slices, or begun at
  // a chosen sum.
  Extended sum = totals.DifferenceSum;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char a = bytes1[i];
    const unsigned char b = bytes2[i];
    ++totals.histogram1[a];
    ++totals.histogram2[b];
    const int difference = PairDifference(a, b);
    // Pairs whose difference is not positive add nothing to the sum, though both histograms still
    // count them.
    if (difference > 0) {
      const Extended quotient = Extended(difference) / tolerance;
      sum = quotient + sum;
    }
  }
  totals.DifferenceSum = sum;
}

namespace testing {

PassTotals PlainTotals(const unsigned char* bytes1, const unsigned char* bytes2,
                       std::size_t count) {
  PassTotals plain;
  AccumulatePlain(bytes1, bytes2, count, kTolerance, plain);
  return plain;
}

bool SameTotals(const PassTotals& totals, const PassTotals& plain) {
  return totals.histogram1 == plain.histogram1 && totals.histogram2 == plain.histogram2 &&
         SameBits(totals.DifferenceSum, plain.DifferenceSum);
}

std::vector<unsigned char> RandomBytes(std::size_t n, unsigned seed) { return TestBytes(n, seed); }

}  // namespace testing
}  // namespace korvella
