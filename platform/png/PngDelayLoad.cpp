// libpng loaded at the first PNG write, not with the module that writes PNGs.
//
// The web control library converts an image for some pages only, and every
// request starts a fresh process; with libpng (and zlib behind it) among the
// library's dependencies, each request paid for loading and relocating both,
// about a quarter of a plain page's instructions and some 25 system calls.
// So the libpng functions that PngUnit (and the PNG benchmark) call are
// defined here under libpng's own names: the first png_create_write_struct
// loads libpng16.so.16 and looks all of them up, and each one forwards to
// libpng's own. A module linked with --as-needed then records no dependency
// on libpng. This is the POSIX side of what Windows calls a delay-loaded DLL.
//
// Before changing anything: only png_create_write_struct may meet libpng
// unloaded (it then returns null, which SaveBitmapAsPng reports as a failed
// write); every other function here is reached only with a write structure,
// so libpng is loaded by then. A function added to PngUnit's calls must be
// added here too, or the module links against libpng again. Reading PNGs is
// not forwarded: the programs that read them link libpng as usual.
#ifndef _WIN32

#include <dlfcn.h>
#include <png.h>

#include <cstdlib>

namespace {

#define SVD_PNG_STR2(x) #x
#define SVD_PNG_STR(x) SVD_PNG_STR2(x)
// The soname of the libpng whose header this is compiled with.
constexpr const char* LibPngName = "libpng" SVD_PNG_STR(PNG_LIBPNG_VER_DLLNUM) ".so." SVD_PNG_STR(PNG_LIBPNG_VER_SONUM);

// The forwarded functions: name, then the X-macro's own argument.
#define SVD_PNG_FUNCTIONS(X)                                                                      \
  X(png_create_write_struct) X(png_create_info_struct) X(png_destroy_write_struct)                \
  X(png_set_longjmp_fn) X(png_longjmp) X(png_init_io) X(png_set_IHDR) X(png_set_compression_level) \
  X(png_set_compression_strategy) X(png_set_compression_mem_level) X(png_set_filter)              \
  X(png_set_text) X(png_set_bgr) X(png_write_info) X(png_write_image) X(png_write_end)            \
  X(png_write_flush)

struct LibPng {
  void* handle = nullptr;
#define SVD_PNG_FIELD(name) decltype(&::name) name = nullptr;
  SVD_PNG_FUNCTIONS(SVD_PNG_FIELD)
#undef SVD_PNG_FIELD

  LibPng() {
    handle = ::dlopen(LibPngName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    bool all = true;
#define SVD_PNG_LOOKUP(name)                                                 \
  name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  all = all && name;
    SVD_PNG_FUNCTIONS(SVD_PNG_LOOKUP)
#undef SVD_PNG_LOOKUP
    if (!all) {
      ::dlclose(handle);
      handle = nullptr;
    }
  }
  // Unloaded with the module that loaded it.
  ~LibPng() {
    if (handle) ::dlclose(handle);
  }
  LibPng(const LibPng&) = delete;
  LibPng& operator=(const LibPng&) = delete;
};

// Loaded on the first call, once per process (a static local: thread-safe).
const LibPng& Png() {
  static const LibPng png;
  return png;
}

}  // namespace

extern "C" {

png_structp png_create_write_struct(png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn,
                                    png_error_ptr warn_fn) {
  const LibPng& p = Png();
  return p.handle ? p.png_create_write_struct(user_png_ver, error_ptr, error_fn, warn_fn) : nullptr;
}

png_infop png_create_info_struct(png_const_structrp png_ptr) { return Png().png_create_info_struct(png_ptr); }

void png_destroy_write_struct(png_structpp png_ptr_ptr, png_infopp info_ptr_ptr) {
  Png().png_destroy_write_struct(png_ptr_ptr, info_ptr_ptr);
}

jmp_buf* png_set_longjmp_fn(png_structrp png_ptr, png_longjmp_ptr longjmp_fn, size_t jmp_buf_size) {
  return Png().png_set_longjmp_fn(png_ptr, longjmp_fn, jmp_buf_size);
}

void png_longjmp(png_const_structrp png_ptr, int val) {
  Png().png_longjmp(png_ptr, val);
  std::abort();  // libpng's own never returns either
}

void png_init_io(png_structrp png_ptr, png_FILE_p fp) { Png().png_init_io(png_ptr, fp); }

void png_set_IHDR(png_const_structrp png_ptr, png_inforp info_ptr, png_uint_32 width, png_uint_32 height,
                  int bit_depth, int color_type, int interlace_method, int compression_method, int filter_method) {
  Png().png_set_IHDR(png_ptr, info_ptr, width, height, bit_depth, color_type, interlace_method, compression_method,
                     filter_method);
}

void png_set_compression_level(png_structrp png_ptr, int level) { Png().png_set_compression_level(png_ptr, level); }

void png_set_compression_strategy(png_structrp png_ptr, int strategy) {
  Png().png_set_compression_strategy(png_ptr, strategy);
}

void png_set_compression_mem_level(png_structrp png_ptr, int mem_level) {
  Png().png_set_compression_mem_level(png_ptr, mem_level);
}

void png_set_filter(png_structrp png_ptr, int method, int filters) { Png().png_set_filter(png_ptr, method, filters); }

void png_set_text(png_const_structrp png_ptr, png_inforp info_ptr, png_const_textp text_ptr, int num_text) {
  Png().png_set_text(png_ptr, info_ptr, text_ptr, num_text);
}

void png_set_bgr(png_structrp png_ptr) { Png().png_set_bgr(png_ptr); }

void png_write_info(png_structrp png_ptr, png_const_inforp info_ptr) { Png().png_write_info(png_ptr, info_ptr); }

void png_write_image(png_structrp png_ptr, png_bytepp image) { Png().png_write_image(png_ptr, image); }

void png_write_end(png_structrp png_ptr, png_inforp info_ptr) { Png().png_write_end(png_ptr, info_ptr); }

void png_write_flush(png_structrp png_ptr) { Png().png_write_flush(png_ptr); }

}  // extern "C"

#endif  // _WIN32
