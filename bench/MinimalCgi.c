/* The reference of the request benchmarks: the least a CGI program can do,
 * print a fixed answer. The answer's bytes (the CGI header lines and the
 * page) are compiled in from SVD_PAGE_HEADER, a header that defines
 * `static const unsigned char page[]`; the scripts generate it from the
 * gateway's own answer, so both programs hand the server the same bytes.
 * Arguments and environment are ignored, so it can be started like the
 * gateway in either mode.
 *
 * Built with SVD_DLOPEN (the path of a shared library, in quotes) it also
 * loads that library and frees it again before it answers: with an empty
 * library that is the floor of any program that, like the gateway, binds
 * one library per request. */
#include <stdio.h>
#ifdef SVD_DLOPEN
#include <dlfcn.h>
#endif

#include SVD_PAGE_HEADER

int main(void) {
#ifdef SVD_DLOPEN
  void* library = dlopen(SVD_DLOPEN, RTLD_NOW | RTLD_LOCAL);
  if (!library) return 1;
  dlclose(library);
#endif
  fwrite(page, 1, sizeof page, stdout);
  return 0;
}
