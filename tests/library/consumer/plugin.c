/* A plug-in of someone else's, built with the static library inside. */
#include <korvella.h>

int plugin_compare(const char* a, const char* b, size_t count, korvella_scores* scores) {
  int code;
  korvella_comparison* comparison = korvella_create();
  if (comparison == NULL) return 8;
  korvella_feed(comparison, a, b, count);
  code = korvella_finish(comparison, scores);
  korvella_destroy(comparison);
  return code;
}
