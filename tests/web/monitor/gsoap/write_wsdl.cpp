// Writes the WSDL of one of the monitor's SOAP services, as its Gen...WSDL handler answers it,
// so that a client can be generated from it at build time. usage: write_wsdl SERVICE FILE
#include <cstdio>
#include <cstring>
#include <fstream>

#include "web/monitor/monitor_services.h"

int main(int argc, char** argv) {
  using namespace zep::web::monitor;
  if (argc != 3) return 2;
  const SoapService* services[] = {&HostService(), &DapoService(), &CompilerService()};
  for (const SoapService* service : services) {
    if (std::strcmp(service->name, argv[1]) != 0) continue;
    std::ofstream out(argv[2], std::ios::binary);
    out << ServiceWsdl(*service, std::string("http://localhost/ZepMonitor.dll?Handler=") + service->name);
    return out ? 0 : 1;
  }
  std::fprintf(stderr, "write_wsdl: no service %s\n", argv[1]);
  return 2;
}
