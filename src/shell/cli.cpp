/*
 * Turns the command line into an Options value, or into an exit code when the program should stop.
 * The parser writes straight into the Options fields bound to it, and help, version and error
 * outcomes arrive as exceptions that are printed here. A failed parse goes through the error
 * translator, which rescans the raw arguments to tell a repeated option from one lacking its file.
 */
#include "shell/cli.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <string_view>

#include "shell/i18n.hpp"
#include "shell/version.hpp"

namespace vantrel {
namespace {

// How often `option` was given, as "--x V" or "--x=V".
int occurrences(std::string_view option, int argc, const char* const* argv) {
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i] ? argv[i] : "";
    // The '=' test keeps a longer name that merely begins with the option from counting.
    if (a == option || (a.starts_with(option) && a.substr(option.size()).starts_with('='))) ++n;
  }
  return n;
}

// The parser's error in the language of the help texts.
std::string error_text(const CLI::ParseError& e, const CLI::App& app, int argc,
                       const char* const* argv) {
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    std::string args;
    for (const std::string& a : app.remaining()) args += (args.empty() ? "" : " ") + a;
    return t("cli_unexpected", {{"a", args}});
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    // The message names the option first: "--rapor: 1 required PCAP missing".
    const std::string_view what = e.what();
    for (const std::string o : {"--oynat", "--rapor"}) {
      if (!what.starts_with(o + ":")) continue;
      // "--oynat a --oynat b" counts 2 and gets the given-once text; a lone "--oynat" counts 1 and
      // gets the missing-file text.
      return t(occurrences(o, argc, argv) > 1 ? "cli_once" : "cli_needs_file", {{"o", o}});
    }
  }
  return t("cli_invalid", {{"e", e.what()}});
}

}  // namespace

ParseResult parse_command_line(int argc, const char* const* argv) {
  Options o;
  CLI::App app{"AION 2 Vantrel"};
  app.name(argc > 0 && argv[0] ? argv[0] : "vantrel");
  app.get_formatter()->label("Usage", t("cli_usage"));
  app.get_formatter()->label("OPTIONS", t("cli_options_upper"));
  // Options copy these defaults when added, so the group must be set before them.
  app.option_defaults()->group(t("cli_options"));
  app.set_help_flag("-h,--help", t("cli_help"));
  app.set_version_flag("--version", std::string("Vantrel ") + VERSION, t("cli_version"));
  app.add_flag("--kaydet", o.record, "ham trafiği kayitlar klasörüne pcap olarak yaz");
  app.add_flag("--konsol", o.console, "pencere açma, olayları konsola yaz");
  app.add_option("--oynat", o.replay_path, "kaydı pencerede oynat")->type_name("PCAP");
  app.add_flag("--hizli", o.fast, "--oynat ile beklemeden oynat");
  app.add_option("--rapor", o.report_path, "kaydın dövüş özetini yaz")->type_name("PCAP");
  app.add_flag("--sessiz", o.silent, "sesli uyarıları kapat");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Help and version derive from ParseError, so their handlers must come before the general one.
    std::cout << app.help();
    return {std::nullopt, 0};
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    std::cerr << app.help()
              << t("cli_error", {{"prog", app.get_name()}, {"e", error_text(e, app, argc, argv)}})
              << "\n";
    return {std::nullopt, 2};
  }
  return {o, 0};
}

}  // namespace vantrel
