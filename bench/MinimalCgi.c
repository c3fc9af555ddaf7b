/* The reference of the request benchmarks: the least a CGI program can do,
 * print a fixed answer. The answer's bytes (the CGI header lines and the
 * page) are compiled in from SVD_PAGE_HEADER, a header that defines
 * `static const unsigned char page[]`; the scripts generate it from the
 * gateway's own answer, so both programs hand the server the same bytes.
 * Arguments and environment are ignored, so it can be started like the
 * gateway in either mode. */
#include <stdio.h>

#include SVD_PAGE_HEADER

int main(void) {
  fwrite(page, 1, sizeof page, stdout);
  return 0;
}
