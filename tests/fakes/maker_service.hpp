#pragma once
// A stand-in for the maker's web service on the loopback HTTPS fake: report uploads answered
// the way the service does (status 200 with "url" and "delete_url"), each upload kept with its
// form, and a switch to answer with a chosen reply instead.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/https_server.hpp"

namespace vantrel::fakes {

struct StoredReport {
  std::string title, product, filename, html;
  std::string url, delete_url;
};

class FakeMakerService {
 public:
  FakeMakerService();

  FakeHttpsServer& server() { return server_; }
  // "https://127.0.0.1:<port>": the origin to point the program at.
  std::string origin() const { return server_.url(); }

  // Every later upload gets this reply instead of being stored; nothing goes back to storing.
  void fail_with(std::optional<FakeReply> reply);
  std::vector<StoredReport> reports() const;

 private:
  FakeReply upload(const RecordedRequest& req);

  FakeHttpsServer server_;
  mutable std::mutex mu_;
  std::optional<FakeReply> failure_;
  std::vector<StoredReport> reports_;
};

}  // namespace vantrel::fakes
