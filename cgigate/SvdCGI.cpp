// SvdCGI: the CGI gateway program that the web server starts once per
// request. It relays the request to SvdWeb's WebRequestAnswer and the page
// that the library wrote back as the HTTP answer.
//
// The order is fixed: the unit initialisations (the CGI application first,
// the gateway's unit last), the application's initialisation, the test
// mode, the registration of the web module class, the run; at exit the
// application is freed by its exit procedure before GatewayFinalization
// frees the library and writes the gateway's setting.
#include "SvdCGIu.h"
#include "cgi/CGIApp.h"
#include "vcl/SysInit.h"

int main(int argc, char** argv) {
  IsConsole = true;
  InitCommandLine(argc, argv);
  RunMainBlock([] {
    InitUnit(CGIAppInitialization, nullptr);
    InitUnit(GatewayInitialization, GatewayFinalization);
    Application->Initialize();
    SetTestEnvFromCommandLine();
    Application->CreateForm<TWebModule1>();
    Application->Run();
  });
}
