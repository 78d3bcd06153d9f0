#include "fakes/maker_service.hpp"

#include <nlohmann/json.hpp>
#include <random>

namespace vantrel::fakes {

namespace {

std::string random_hex(size_t n) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(digits[rng() % 16]);
  return s;
}

}  // namespace

FakeMakerService::FakeMakerService() {
  server_.route("POST", "/api/v1/reports",
                [this](const RecordedRequest& req) { return upload(req); });
}

void FakeMakerService::fail_with(std::optional<FakeReply> reply) {
  std::lock_guard lock(mu_);
  failure_ = std::move(reply);
}

std::vector<StoredReport> FakeMakerService::reports() const {
  std::lock_guard lock(mu_);
  return reports_;
}

FakeReply FakeMakerService::upload(const RecordedRequest& req) {
  std::lock_guard lock(mu_);
  if (failure_) return *failure_;
  if (!req.parts) return FakeReply{400, R"({"detail":"form expected"})"};
  StoredReport r;
  bool has_file = false;
  for (const FormPart& p : *req.parts) {
    if (p.name == "title") r.title = p.data;
    if (p.name == "product") r.product = p.data;
    if (p.name == "file" && p.filename) {
      r.filename = *p.filename;
      r.html = p.data;
      has_file = true;
    }
  }
  if (!has_file) return FakeReply{422, R"({"detail":"file missing"})"};
  const std::string id = std::to_string(reports_.size() + 1) + "-" + random_hex(6);
  r.url = server_.url("/r/" + id);
  r.delete_url = server_.url("/r/" + id + "/delete?key=" + random_hex(32));
  nlohmann::json answer{{"url", r.url}, {"delete_url", r.delete_url}};
  reports_.push_back(std::move(r));
  return FakeReply{200, answer.dump()};
}

}  // namespace vantrel::fakes
