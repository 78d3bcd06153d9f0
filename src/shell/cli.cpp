#include "shell/cli.hpp"

#include <CLI/CLI.hpp>
#include <iostream>

namespace vantrel {

ParseResult parse_command_line(int argc, const char* const* argv) {
  Options o;
  CLI::App app{"AION 2 Vantrel"};
  app.name(argc > 0 && argv[0] ? argv[0] : "vantrel");
  app.add_flag("--kaydet", o.kaydet, "ham trafiği kayitlar klasörüne pcap olarak yaz");
  app.add_flag("--konsol", o.konsol, "pencere açma, olayları konsola yaz");
  app.add_option("--oynat", o.oynat, "kaydı pencerede oynat")->type_name("PCAP");
  app.add_flag("--hizli", o.hizli, "--oynat ile beklemeden oynat");
  app.add_option("--rapor", o.rapor, "kaydın dövüş özetini yaz")->type_name("PCAP");
  app.add_flag("--sessiz", o.sessiz, "sesli uyarıları kapat");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    std::cerr << app.help() << app.get_name() << ": error: " << e.what() << "\n";
    return {std::nullopt, 2};
  }
  return {o, 0};
}

}  // namespace vantrel
