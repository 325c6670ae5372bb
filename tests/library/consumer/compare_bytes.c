/* The README's example: two byte strings compared, the scores printed. */
#include <korvella.h>
#include <stdio.h>

int main(void) {
  korvella_comparison* comparison = korvella_create();
  korvella_scores scores;
  if (comparison == NULL) return 2;
  korvella_feed(comparison, "hello, world", "hello, World", 12);
  if (korvella_finish(comparison, &scores) != 0) return 1;
  printf("%s %s %s\n", scores.precise, scores.statistical, scores.average);
  korvella_destroy(comparison);
  return 0;
}
