/* libkorvella: how alike two byte sequences are, with exactly the digits that the
 * korvella program prints for the same bytes, on every system and CPU.
 *
 *   korvella_comparison* c = korvella_create();
 *   korvella_feed(c, bytes1, bytes2, count);      (as often as needed, in order)
 *   korvella_scores scores;
 *   if (korvella_finish(c, &scores) == 0) puts(scores.precise);
 *   korvella_destroy(c);
 *
 * The library never prints, never ends its host and leaves the caller's
 * floating-point state as it found it. Comparisons are independent of each other;
 * one comparison is used by one thread at a time. A thread cancelled with
 * pthread_cancel() during a call finishes the call first, closing what it opened,
 * and acts on the cancel at its next cancellation point after it. */
#ifndef KORVELLA_H
#define KORVELLA_H

#include <stddef.h>
#include <stdint.h>

/* The version of this header; korvella_version() gives the library's. Functions
 * marked "since 1.1", "since 1.2" or "since 1.3" need a library of that version
 * or later. */
#define KORVELLA_VERSION_MAJOR 1
#define KORVELLA_VERSION_MINOR 3
#define KORVELLA_VERSION_PATCH 0
#define KORVELLA_VERSION_NUMBER \
  (KORVELLA_VERSION_MAJOR * 10000 + KORVELLA_VERSION_MINOR * 100 + KORVELLA_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* A comparison under way: the pairs fed since it was created or last finished. */
typedef struct korvella_comparison korvella_comparison;

/* The result of a comparison, as the program's report shows it. Its layout is
 * the same in every 1.x library, so programs built against any 1.x header get it
 * whole; what later versions add comes through new functions. */
typedef struct {
  uint64_t compared_length; /* the pairs compared */
  /* The scores as the report prints them, 15 decimals: "99.999826388888889". */
  char precise[32], statistical[32], average[32];
  /* The nearest doubles to the same scores, for the caller's own arithmetic. Two
   * scores whose texts differ may have the same double: to rank by a score, compare
   * the texts as decimals (korvella-scan does). */
  double precise_value, statistical_value, average_value;
} korvella_scores;

/* What korvella_finish and korvella_compare_buffers return besides 0. The
 * arithmetic's codes are those the program ends with; with the pairs the library
 * accepts, none occurs. korvella_strerror names each. */
#define KORVELLA_ERROR_EMPTY 1 /* nothing was fed; from the file comparisons, an empty file */
#define KORVELLA_ERROR_OUT_OF_MEMORY 8
/* A null comparison or result; from korvella_finish also a piece fed with a null
 * pointer and a count above 0. */
#define KORVELLA_ERROR_INVALID_ARGUMENT 87
#define KORVELLA_ERROR_DIVISION_BY_ZERO 200
#define KORVELLA_ERROR_OVERFLOW 205
#define KORVELLA_ERROR_INVALID_OPERATION 207

/* What the file comparisons return besides the codes above, with a file bit in
 * `details` (below): the code the program stores for the same failure of the
 * system, which is the system's error by its Windows code. errno values are
 * translated (ENOENT 2, ENOTDIR 3, EACCES and EISDIR 5, EBADF 6, ENOMEM 8,
 * EINVAL 87, EIO 154, ESPIPE 156, ENAMETOOLONG 206, anything unnamed 162);
 * Windows codes 19 to 31 become 150 to 162, others stay as they are (below 65536).
 * The most common: */
#define KORVELLA_ERROR_FILE_NOT_FOUND 2
#define KORVELLA_ERROR_PATH_NOT_FOUND 3
#define KORVELLA_ERROR_TOO_MANY_OPEN_FILES 4
#define KORVELLA_ERROR_ACCESS_DENIED 5  /* also a directory, or a file another holds */
#define KORVELLA_ERROR_INVALID_HANDLE 6 /* not an open descriptor or HANDLE */
#define KORVELLA_ERROR_ENDED_EARLY 38   /* a file ended before its size said: it shrank */
#define KORVELLA_ERROR_READ_FAULT 154
#define KORVELLA_ERROR_NOT_SEEKABLE 156  /* a pipe, FIFO or terminal: no length to tell */
#define KORVELLA_ERROR_NAME_TOO_LONG 206 /* a name of more than 255 bytes */
/* A watched comparison stopped before its end, by its stop or its progress
 * function (Windows' code for an operation cancelled). Since 1.3. */
#define KORVELLA_ERROR_STOPPED 1223

/* Bits of the `details` that the file comparisons fill in. A code with a file
 * bit is the system's or the file's; without one, the library's own. */
#define KORVELLA_SIZES_DIFFER 1 /* only the leading bytes both files hold were compared */
#define KORVELLA_IN_FILE1 2     /* the code returned concerns file 1 */
#define KORVELLA_IN_FILE2 4     /* the code returned concerns file 2 */
#define KORVELLA_FILE_EMPTY 8   /* with KORVELLA_ERROR_EMPTY: that file holds nothing */

/* A new comparison; NULL when there is not enough memory. */
korvella_comparison* korvella_create(void);

/* Adds `count` pairs after those fed before: byte i of bytes1 against byte i of
 * bytes2. Pieces may have any size, 0 included; the bytes are no longer read when
 * it returns. Does nothing when `comparison` is NULL. A null bytes1 or bytes2
 * with a count above 0 adds nothing: the next korvella_finish returns
 * KORVELLA_ERROR_INVALID_ARGUMENT. Smaller pieces than 1 MiB are copied into sets
 * of 2 MiB, and a full set is counted while the next pieces are copied into a
 * second one, so that a small piece does not pay the fixed price of a count alone.
 * Pieces of 1 MiB or more, and full sets, are counted by the calling thread and one
 * more of the library's, one for each comparison being fed, which waits between
 * calls until korvella_finish (given a result to fill), korvella_reset or
 * korvella_destroy ends it; it takes none of the process's signals. A child made
 * by fork() meanwhile counts again, on its own thread, what that thread held: the
 * comparison goes on in both processes. */
void korvella_feed(korvella_comparison* comparison, const void* bytes1, const void* bytes2,
                   size_t count);

/* Fills `out` with the scores of every pair fed since korvella_create or the last
 * korvella_finish and returns 0; then the comparison starts anew. On an error
 * `out` is left alone, the comparison starts anew too (but for a null argument),
 * and the code is returned. */
int korvella_finish(korvella_comparison* comparison, korvella_scores* out);

/* Frees a comparison; NULL is allowed. */
void korvella_destroy(korvella_comparison* comparison);

/* The library's version, "MAJOR.MINOR.PATCH", the program's own. */
const char* korvella_version(void);

/* Starts a comparison anew, as korvella_finish does: the pairs fed and any error
 * noted are dropped. Does nothing when `comparison` is NULL. Since 1.1. */
void korvella_reset(korvella_comparison* comparison);

/* Compares `count` pairs at once: what korvella_create, korvella_feed,
 * korvella_finish and korvella_destroy give together, the same codes included
 * (KORVELLA_ERROR_OUT_OF_MEMORY when no comparison can be made). Since 1.1. Up
 * to 256 KiB of pairs are counted on the calling thread alone, with no comparison
 * made, so that many small pairs cost little more than their counting (since
 * 1.3). */
int korvella_compare_buffers(const void* bytes1, const void* bytes2, size_t count,
                             korvella_scores* out);

/* Compares the leading bytes that both files hold, as the korvella program does
 * (without its report and log): the same reading, the same threads (the
 * counting's second thread and, where the files start alike, one that counts
 * file 1's equal start ahead through a second handle on it; all ended before the
 * return) and the same saving where the files start alike, in the calling
 * thread's time. A name is a path, '/' or '\' between directories, of at
 * most 255 bytes: a longer one is KORVELLA_ERROR_NAME_TOO_LONG, never cut to
 * another file's name (the program, which has always cut its arguments to 255
 * bytes, still does). A NULL, empty or equal pair of names, or a NULL `out`, is
 * KORVELLA_ERROR_INVALID_ARGUMENT. Returns 0 with `out` filled, or a code: an
 * empty file is KORVELLA_ERROR_EMPTY with KORVELLA_FILE_EMPTY, the system's
 * failures are the codes above, KORVELLA_ERROR_OUT_OF_MEMORY and the
 * arithmetic's codes are as for korvella_finish. `details`, unless NULL, gets
 * KORVELLA_SIZES_DIFFER (the program's warning) and, with a code, which file
 * it concerns. Files compared over at most 256 KiB are read whole and counted by
 * the calling thread alone, in twice that memory; longer ones take about 5.5 MiB
 * while the call runs, which the library keeps for the next comparisons, at most
 * eight such blocks in a process (a host that compares file after file maps it
 * once, not once a file). Since 1.1. */
int korvella_compare_files(const char* name1, const char* name2, korvella_scores* out,
                           int* details);

/* The same for two files the caller has open for reading: a descriptor on POSIX
 * systems, a HANDLE on Windows (opened for synchronous reads), as an integer.
 * Each is read from its position on and left after the bytes compared; neither
 * is closed. A pipe or terminal is KORVELLA_ERROR_NOT_SEEKABLE, as in the
 * program; the same descriptor or HANDLE twice is KORVELLA_ERROR_INVALID_ARGUMENT
 * (two that share one position, as dup() makes, read each other's bytes: most
 * often KORVELLA_ERROR_ENDED_EARLY). Since 1.1. */
int korvella_compare_open_files(intptr_t file1, intptr_t file2, korvella_scores* out, int* details);

/* The same two comparisons, and the system's own error behind a failure of the
 * system: where one code stands for several of the system's errors (3 for a
 * missing directory on the way, a file taken for a directory and a loop of
 * links; 5 for a refusal and a directory...), `system_error`, unless NULL, gets
 * the one that occurred: errno on POSIX systems, GetLastError() on Windows (for
 * a failure the library finds itself, the error the system gives for it: EISDIR
 * for a directory, ENAMETOOLONG for a long name, ESPIPE for a pipe). 0 with
 * every other outcome, KORVELLA_ERROR_ENDED_EARLY included. Since 1.2. */
int korvella_compare_files_ex(const char* name1, const char* name2, korvella_scores* out,
                              int* details, int* system_error);
int korvella_compare_open_files_ex(intptr_t file1, intptr_t file2, korvella_scores* out,
                                   int* details, int* system_error);

/* --- Watching a file comparison, and stopping it (since 1.3) --- */

/* Told how far a file comparison has read: `done` pairs of `total` (a pair is a
 * byte of each file). The total is the compared length, and grows where the files
 * start alike and file 1's equal start is read again after the first difference.
 * Called on the thread that called the comparison, at most ten times a second,
 * never at the start (a comparison read whole, of at most 256 KiB, is never
 * told); the last call may come after the last read. Returns 0 to go on; anything else stops the
 * comparison, which then returns KORVELLA_ERROR_STOPPED. It must not call the
 * library on the same comparison. */
typedef int (*korvella_progress_function)(void* context, uint64_t done, uint64_t total);

/* A flag that stops the comparisons watching it, raised by any thread or by a
 * signal handler. */
typedef struct korvella_stop korvella_stop;

/* A new stop, lowered; NULL when there is not enough memory. */
korvella_stop* korvella_stop_create(void);
/* Raises the stop: each comparison watching it returns KORVELLA_ERROR_STOPPED
 * within a read of 1 MiB of each file, with everything it opened closed and its
 * threads ended; one that starts while it is raised stops at once. Where the
 * files start alike, it also waits for the thread counting file 1's equal start
 * ahead to end its piece: that thread has the lowest priority, so on processors
 * that other work keeps busy this can take much longer. Safe in a signal handler
 * (an atomic store and nothing else). Does nothing on NULL. */
void korvella_stop_raise(korvella_stop* stop);
/* Lowers the stop again, for comparisons started from now on. */
void korvella_stop_lower(korvella_stop* stop);
/* Whether the stop is raised; 0 for NULL. */
int korvella_stop_raised(const korvella_stop* stop);
/* Frees a stop no comparison watches any more; NULL is allowed. */
void korvella_stop_destroy(korvella_stop* stop);

/* What watches a comparison; either member may be NULL. */
typedef struct {
  korvella_progress_function progress;
  void* context; /* given to `progress` as it is */
  korvella_stop* stop;
} korvella_watch;

/* korvella_compare_files_ex and korvella_compare_open_files_ex, watched by
 * `watch` (NULL: not watched, the same as those). Besides their codes,
 * KORVELLA_ERROR_STOPPED, without a file bit; `out` is then left alone, and
 * with korvella_compare_open_files_watched the files' positions are wherever
 * the reading stopped. Since 1.3. */
int korvella_compare_files_watched(const char* name1, const char* name2,
                                   const korvella_watch* watch, korvella_scores* out, int* details,
                                   int* system_error);
int korvella_compare_open_files_watched(intptr_t file1, intptr_t file2, const korvella_watch* watch,
                                        korvella_scores* out, int* details, int* system_error);

/* --- Opening files as the comparisons do (since 1.3) --- */

/* Opens a file for reading as korvella_compare_files opens its files, for the
 * comparisons of open files: a name as there (a longer one than 255 bytes is
 * KORVELLA_ERROR_NAME_TOO_LONG), a directory refused (KORVELLA_ERROR_ACCESS_DENIED),
 * a FIFO that no one writes to not waited for. Returns 0 with the file in `file`
 * (a descriptor on POSIX systems, a HANDLE on Windows; not inherited by child
 * processes), or the code the file comparisons return for the failure, with the
 * system's error in `system_error` unless NULL (0 on success). A NULL or empty
 * name, or a NULL `file`, is KORVELLA_ERROR_INVALID_ARGUMENT. */
int korvella_open_file(const char* name, intptr_t* file, int* system_error);
/* Closes a file that korvella_open_file opened. */
void korvella_close_file(intptr_t file);
/* The code the file comparisons return for an error of the system (errno on
 * POSIX systems, GetLastError() on Windows), by the translation above; never 0.
 * For a caller's own file operations, so that it names their failures as the
 * library names its own. */
int korvella_code_of_system_error(int system_error);

/* --- How alike two byte strings can be, from their byte counts (since 1.3) --- */

/* Adds to counts[v] how often byte value v occurs among `count` bytes. Does
 * nothing when `counts` is NULL, or `bytes` is NULL with a count above 0. */
void korvella_count_bytes(const void* bytes, size_t count, uint64_t counts[256]);

/* The most a comparison can score, known from how often each byte value occurs
 * in its two strings of pairs (counts1 and counts2, as korvella_count_bytes
 * gives them for the same number of bytes) without counting the pairs: a caller
 * looking for pairs above a minimum need not compare one that cannot reach it.
 * Fills `out` with the number of bytes as compared_length; as `statistical`,
 * exactly the score the comparison gives (it depends on the counts alone); as
 * `precise` and `average`, scores that the comparison of any strings with these
 * counts does not exceed, as texts compared as decimals or as doubles. Returns
 * 0; KORVELLA_ERROR_EMPTY when nothing was counted; KORVELLA_ERROR_INVALID_ARGUMENT
 * for a NULL pointer, or counts of different totals or of more than UINT64_MAX
 * bytes. On an error `out` is left alone. */
int korvella_bound_histograms(const uint64_t counts1[256], const uint64_t counts2[256],
                              korvella_scores* out);

/* korvella_compare_buffers for a caller that knows how often each byte value
 * occurs among the `count` bytes of each side (counts1 and counts2, as
 * korvella_count_bytes gives them), as one does that compares a string with many
 * others: the statistical score is that of these counts, which are not taken
 * again from the bytes. With the bytes' own counts, the same scores and codes as
 * korvella_compare_buffers; with others, not. Counts of a total other than
 * `count` (or a NULL pointer) are KORVELLA_ERROR_INVALID_ARGUMENT, and `out` is
 * left alone. A 4 KiB pair costs about a third less. Since 1.3. */
int korvella_compare_counted(const void* bytes1, const void* bytes2, size_t count,
                             const uint64_t counts1[256], const uint64_t counts2[256],
                             korvella_scores* out);

/* --- Where two files differ (since 1.3) --- */

/* A window of a map: `scores` of the pairs from `offset` on, counted from the
 * first pair compared, as korvella_compare_buffers gives them for those pairs
 * alone (scores.compared_length is the window's length). */
typedef struct {
  uint64_t offset;
  korvella_scores scores;
} korvella_window;

/* A range of a map: from its first differing pair to its last (`offset` counted
 * as a window's), with `differing` pairs that differ in it. */
typedef struct {
  uint64_t offset;
  uint64_t length;
  uint64_t differing;
} korvella_range;

/* Told of each window, or each range, as soon as it is whole, on the thread that
 * called the map. Returns 0 to go on; anything else stops the map, which then
 * returns KORVELLA_ERROR_STOPPED. It must not call the library's map on the same
 * files. */
typedef int (*korvella_window_function)(void* context, const korvella_window* window);
typedef int (*korvella_range_function)(void* context, const korvella_range* range);

/* No limit to the pairs a map compares. */
#define KORVELLA_NO_LIMIT UINT64_MAX

/* What a map is to tell. Every member is read: set them all (a zeroed `limit`
 * compares nothing). */
typedef struct {
  /* Bytes of each file passed over before the first pair (after its position,
   * for open files). */
  uint64_t skip1, skip2;
  /* At most this many pairs: KORVELLA_NO_LIMIT for as many as both files hold
   * after their skips; 0 compares nothing (KORVELLA_ERROR_EMPTY). */
  uint64_t limit;
  /* Pairs a window; the last window is shorter where the compared length is no
   * multiple of it. 0: the compared length divided by 100, rounded up (100
   * windows at most). */
  uint64_t window;
  /* Two differing pairs with at most `join` equal pairs between them are in one
   * range; 0: every run of differing pairs is a range of its own. */
  uint64_t join;
  korvella_window_function on_window; /* NULL: no window is scored */
  korvella_range_function on_range;   /* NULL: no range is looked for */
  void* context;                      /* given to both as it is */
} korvella_map_options;

/* Maps the pairs of two files, as korvella_compare_files_watched compares them
 * but from each file's skip on and up to the limit: each window's scores and
 * each range of differing pairs, in order of their offsets among their kind (a
 * range is told once its end is known, so windows after it may come first),
 * with everything read once. `whole`, unless NULL, gets the scores of all the
 * pairs compared, as the comparison of the same bytes gives them (at the price
 * of counting them a second time). The codes and `details` are those of the
 * comparisons: KORVELLA_ERROR_EMPTY without a file bit for a limit of 0, else
 * with KORVELLA_FILE_EMPTY and the file's bit when a file holds nothing after
 * its skip; KORVELLA_SIZES_DIFFER when the files hold different numbers of bytes
 * after their skips. KORVELLA_ERROR_STOPPED when the watch or a function of
 * `options` stopped the map: what was told stands. A NULL `options`, or one with
 * neither function and no `whole` (a map that would tell nothing), is
 * KORVELLA_ERROR_INVALID_ARGUMENT. The files are read in pieces of about 1 MiB;
 * windows that a piece cuts, or longer than 256 KiB, and `whole`, are counted as
 * korvella_feed counts (with one more thread each for large pieces), all ended
 * before the return. */
int korvella_map_files(const char* name1, const char* name2, const korvella_map_options* options,
                       const korvella_watch* watch, korvella_scores* whole, int* details,
                       int* system_error);
/* The same for two files the caller has open, as korvella_compare_open_files
 * takes them: read from their positions on (plus the skips) by offset, their
 * positions left as they were. */
int korvella_map_open_files(intptr_t file1, intptr_t file2, const korvella_map_options* options,
                            const korvella_watch* watch, korvella_scores* whole, int* details,
                            int* system_error);

/* What a code returned here means, in a few English words ("out of memory");
 * never NULL, "unknown error" for a code the library does not return. Since 1.1. */
const char* korvella_strerror(int code);

#ifdef __cplusplus
}
#endif

#endif /* KORVELLA_H */
