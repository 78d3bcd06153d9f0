#pragma once
// A stand-in for the game publisher's public character data: the search site (names matched
// without regard to case, the matched part marked with tags as the real search does) and the
// character detail site, each on its own loopback HTTPS fake, answering from the characters
// added here and recording every request.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/https_server.hpp"

namespace vantrel::fakes {

struct FakeCharacter {
  std::string region;  // "eu", "nae", ...
  std::string name;
  int64_t server_id = 0;
  std::string server_name;
  std::string character_id;  // as the search gives it, percent-escapes and all
  int64_t level = 0;
  std::string cls = "Gladiator";
  int64_t cp = 0;  // 0: the profile has no combat power
  int64_t item_level = 0;
  std::string race = "Elyos";
};

class FakePublisher {
 public:
  struct Options {
    int search_port = 0;
    int detail_port = 0;
  };
  FakePublisher();
  explicit FakePublisher(Options options);

  void add(FakeCharacter c);

  FakeHttpsServer& search() { return search_; }
  FakeHttpsServer& detail() { return detail_; }
  std::string search_origin() const { return search_.url(); }
  std::string detail_origin() const { return detail_.url(); }

 private:
  FakeReply find(const RecordedRequest& req);
  FakeReply info(const RecordedRequest& req);

  FakeHttpsServer search_, detail_;
  std::mutex mu_;
  std::vector<FakeCharacter> chars_;
};

}  // namespace vantrel::fakes
