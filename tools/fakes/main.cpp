// vantrel-fakes: the stand-ins for the maker's web service and the publisher's character sites,
// started by hand so the online features can be tried without a network. See the README.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fakes/maker_service.hpp"
#include "fakes/publisher.hpp"
#include "fakes/release.hpp"

namespace {

// Starts the maker's server and the publisher's two servers on local ports, fills them from the
// command line, then echoes the maker's requests until a signal arrives. The servers come first,
// because the certificate bundle, the release URL and the printed origins are taken from them.
// Accounts, characters and the release are added before the addresses are printed, so whoever
// waits for that output finds them in place. The signal handler and the final loop share nothing
// but this flag.
volatile sig_atomic_t g_stop = 0;
// Does no more than set the flag, since a handler may interrupt the program anywhere; the loop in
// main does the actual ending.
void on_signal(int) { g_stop = 1; }

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "region:name:server id:server name:combat power:level"
bool parse_character(const std::string& text, vantrel::fakes::FakeCharacter& c) {
  std::vector<std::string> parts;
  std::stringstream ss(text);
  // Splits at each colon, so no field can contain one. "eu:Ada:12:North:5000" gives five parts and
  // the level falls back to 45; parts after the sixth are ignored.
  for (std::string p; std::getline(ss, p, ':');) parts.push_back(p);
  if (parts.size() < 5) return false;
  try {
    c.region = parts[0];
    c.name = parts[1];
    // stoll throws on text without a leading number and on values out of range; the catch turns
    // both into false. By then c may be partly filled, so the caller must drop it.
    c.server_id = std::stoll(parts[2]);
    c.server_name = parts[3];
    c.cp = std::stoll(parts[4]);
    c.level = parts.size() > 5 ? std::stoll(parts[5]) : 45;
  } catch (...) {
    return false;
  }
  c.character_id = "id-" + c.name;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Stand-ins for the maker's web service and the publisher's character sites"};
  int port = 18743, search_port = 18744, detail_port = 18745;
  std::string ca_file = "/tmp/vantrel-fakes-ca.pem";
  std::string account, release_version, release_from;
  std::vector<std::string> characters;
  app.add_option("--port", port, "Port of the maker's service (127.0.0.1)");
  app.add_option("--search-port", search_port, "Port of the character search");
  app.add_option("--detail-port", detail_port, "Port of the character detail site");
  app.add_option("--ca-file", ca_file, "Where the stand-ins' certificates are written");
  app.add_option("--account", account,
                 "E-mail of an account that may sign in; its password is read from standard input");
  app.add_option("--release", release_version, "Publish this version, built from --from");
  app.add_option("--from", release_from, "Program folder whose files the release carries");
  app.add_option("--character", characters,
                 "A character to find: region:name:server id:server name:combat power[:level]");
  // The macro returns from main by itself, for --help as well as for a bad option.
  CLI11_PARSE(app, argc, argv);

  using namespace vantrel::fakes;
  FakeMakerService maker(FakeMakerService::Options{port});
  FakePublisher publisher(FakePublisher::Options{search_port, detail_port});
  // One failed port out of the three ends the program before anything is written; the message
  // lists all three because the check does not tell which one failed.
  if (!maker.server().listening() || !publisher.search().listening() ||
      !publisher.detail().listening()) {
    std::cerr << "vantrel-fakes: a port is taken (" << port << ", " << search_port << ", "
              << detail_port << ")\n";
    return 1;
  }
  {
    // The three certificates are joined into one file, so a single VANTREL_CA_BUNDLE setting
    // covers the three servers. A file from an earlier run is overwritten.
    std::ofstream out(ca_file, std::ios::binary | std::ios::trunc);
    out << slurp(maker.server().ca_file()) << slurp(publisher.search().ca_file())
        << slurp(publisher.detail().ca_file());
    if (!out) {
      std::cerr << "vantrel-fakes: cannot write " << ca_file << "\n";
      return 1;
    }
  }
  if (!account.empty()) {
    std::string password;
    // The prompt appears just when standard input is a terminal, so a piped password works without
    // it.
    if (isatty(0)) std::cerr << "Password for " << account << ": ";
    std::getline(std::cin, password);
    // The third argument is the part before the @: "user@host" gives "user". Without an @, find
    // returns npos and substr keeps the whole text.
    maker.add_account(account, password, account.substr(0, account.find('@')));
  }
  for (const auto& text : characters) {
    // A new object per argument, so nothing carries over from one character to the next.
    FakeCharacter c;
    if (!parse_character(text, c)) {
      std::cerr << "vantrel-fakes: --character " << text << " is not region:name:id:server:cp\n";
      return 2;
    }
    publisher.add(c);
  }
  // Declared outside the release block because its public half is printed further down.
  SigningKey key;
  if (!release_version.empty()) {
    if (release_from.empty()) {
      std::cerr << "vantrel-fakes: --release needs --from\n";
      return 2;
    }
    const std::string archive = release_archive(release_from);
    const std::string path = "/files/Vantrel_Kurulum_" + release_version + ".tar.gz";
    // The manifest is built from the same archive string that is served here, so the two must not
    // drift apart; its URL is derived from the same path.
    maker.serve_file(path, archive);
    maker.set_release("stable",
                      signed_manifest(key, release_version, maker.url(path), archive,
                                      {{"tr", "Deneme sürümü"}, {"en", "Trial release"}}));
  }

  std::cout << "maker's service   " << maker.origin() << "\n"
            << "character search  " << publisher.search_origin() << "\n"
            << "character detail  " << publisher.detail_origin() << "\n"
            << "certificates      " << ca_file << "  (VANTREL_CA_BUNDLE=" << ca_file << ")\n";
  if (!release_version.empty())
    std::cout << "release " << release_version << " signed by " << key.public_hex()
              << "  (VANTREL_RELEASE_PUBKEY)\n";
  std::cout << "Ctrl+C ends them.\n" << std::flush;

  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  // Index of the first request not yet printed. With seen at 3 and five requests in the list,
  // entries 3 and 4 are printed and seen becomes 5.
  size_t seen = 0;
  while (!g_stop) {
    // The pause sets how late a request may show up and how long an unnoticed stop flag can wait,
    // about 200 ms.
    usleep(200 * 1000);
    const auto reqs = maker.server().requests();
    for (; seen < reqs.size(); ++seen)
      std::cout << reqs[seen].method << " " << reqs[seen].path
                << (reqs[seen].query.empty() ? "" : "?" + reqs[seen].query) << "\n"
                << std::flush;
  }
  return 0;
}
