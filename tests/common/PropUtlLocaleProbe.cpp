// A helper process for the settings tests: it runs the decimal-separator and
// floating-point settings code under the locale of its own environment (the
// separator is read once per process, so another locale needs another
// process). Prints its results on standard output, one per line; an
// exception is printed as "<class>: <message>" with exit code 1.
//
//   PropUtlLocaleProbe sdecimal              GetLocaleInfoA result and item
//                                            (or last error when it failed)
//   PropUtlLocaleProbe fix TEXT...           FixDecimalSeparator of each TEXT
//   PropUtlLocaleProbe save INI VALUE        saves a TFloatProbe with Ratio VALUE
//   PropUtlLocaleProbe load INI              loads one and prints Ratio (%.17g)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/PropUtl.h"
#include "win32/winlocale.h"

namespace {

class TFloatProbe : public TComponent {
  SVD_PUBLISHED_CLASS(TFloatProbe)
 public:
  using TComponent::TComponent;
  double Ratio = 0;
};
SVD_PUBLISH(TFloatProbe, TComponent, Published("Ratio", &TFloatProbe::Ratio))

int Run(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "sdecimal") {
    char buf[8] = {};
    const int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, sizeof buf);
    if (n == 0) std::printf("0 %u\n", static_cast<unsigned>(GetLastError()));
    else std::printf("%d %s\n", n, buf);
    return 0;
  }
  if (command == "fix") {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", FixDecimalSeparator(argv[i]).c_str());
    return 0;
  }
  if (command == "save" && argc == 4) {
    TFloatProbe p(nullptr);
    p.Ratio = std::strtod(argv[3], nullptr);
    IniComponentProps(&p, 0, argv[2], false);
    return 0;
  }
  if (command == "load" && argc == 3) {
    TFloatProbe p(nullptr);
    IniComponentProps(&p, 0, argv[2], true);
    std::printf("%.17g\n", p.Ratio);
    return 0;
  }
  std::fprintf(stderr, "usage: PropUtlLocaleProbe sdecimal | fix TEXT... | save INI VALUE | load INI\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const Exception& e) {
    std::printf("%s: %s\n", e.ClassName().c_str(), e.Message.c_str());
    return 1;
  }
}
