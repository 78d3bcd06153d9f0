/*
 * In-memory sources whose answers a test sets from its own thread while the capture reads them.
 * The three list sources hand out copies under a mutex. For raw sockets, opening an address
 * creates a line that the socket and the address map share: deliver() and break_socket() find it
 * in the map, then wake the receiver waiting on it. Closing the socket takes its line out of the
 * map.
 */
#include "platform/fake/capture_sources.hpp"

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace vantrel {

std::vector<ProcessEntry> FakeProcesses::list() {
  std::lock_guard lk(mu_);
  return entries_;
}

void FakeProcesses::set(std::vector<ProcessEntry> entries) {
  std::lock_guard lk(mu_);
  entries_ = std::move(entries);
}

// The owners are ignored: the whole table comes back. A failure text stays in force until it is
// set to empty.
std::optional<std::vector<TcpRow>> FakeTcpTable::rows(const std::vector<int>&) {
  std::lock_guard lk(mu_);
  if (!fail_.empty()) throw std::runtime_error(fail_);
  return rows_;
}

void FakeTcpTable::set(std::vector<TcpRow> rows) {
  std::lock_guard lk(mu_);
  rows_ = std::move(rows);
}

void FakeTcpTable::fail_with(std::string text) {
  std::lock_guard lk(mu_);
  fail_ = std::move(text);
}

std::optional<std::vector<Ipv4>> FakeLocalAddresses::up_addresses() {
  std::lock_guard lk(mu_);
  // No value means the listing failed, unlike an empty list, which means no addresses.
  if (failing_) return std::nullopt;
  return addrs_;
}

void FakeLocalAddresses::set(std::vector<Ipv4> addrs) {
  std::lock_guard lk(mu_);
  addrs_ = std::move(addrs);
}

void FakeLocalAddresses::fail(bool failing) {
  std::lock_guard lk(mu_);
  failing_ = failing;
}

// Has its own mutex, so a receiver waiting on one line holds up neither the map nor other sockets.
struct FakeRawSockets::Line {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::vector<uint8_t>> packets;
  std::string broken;
  bool closed = false;
};

// Keeps a plain pointer to its source and locks it on destruction, so the source must outlive
// every socket it opened.
class FakeRawSocket final : public RawSocket {
 public:
  FakeRawSocket(FakeRawSockets* owner, std::string addr, std::shared_ptr<FakeRawSockets::Line> l)
      : owner_(owner), addr_(std::move(addr)), line_(std::move(l)) {}
  ~FakeRawSocket() override {
    {
      std::lock_guard lk(owner_->mu_);
      // A second open of the same address replaces the map entry; comparing lines keeps the older
      // socket from removing the newer one's.
      if (auto it = owner_->lines_.find(addr_); it != owner_->lines_.end() && it->second == line_)
        owner_->lines_.erase(it);
    }
    std::lock_guard lk(line_->mu);
    line_->closed = true;
    owner_->open_count_.fetch_sub(1);
  }

  RecvResult recv(std::span<uint8_t> buf) override {
    std::unique_lock lk(line_->mu);
    // A short wait stands in for the real socket's one-second time-out.
    line_->cv.wait_for(lk, std::chrono::milliseconds(20),
                       [&] { return !line_->packets.empty() || !line_->broken.empty(); });
    // Checked before the packets, so a break hides those still queued. The text is not cleared, so
    // later receives fail too.
    if (!line_->broken.empty()) return {RecvResult::ERROR, 0, line_->broken};
    if (line_->packets.empty()) return {RecvResult::TIMEOUT, 0, {}};
    auto p = std::move(line_->packets.front());
    line_->packets.pop_front();
    // A packet longer than the buffer is cut and its rest lost: 1500 bytes into a buffer of 1000
    // give 1000.
    size_t n = std::min(p.size(), buf.size());
    std::memcpy(buf.data(), p.data(), n);
    return {RecvResult::PACKET, n, {}};
  }

 private:
  FakeRawSockets* owner_;
  std::string addr_;
  std::shared_ptr<FakeRawSockets::Line> line_;
};

RawOpen FakeRawSockets::open(const std::string& addr) {
  std::lock_guard lk(mu_);
  // Counts attempts, so refused ones are included.
  ++opens_[addr];
  RawOpen r;
  if (auto it = refuse_.find(addr); it != refuse_.end()) {
    r.denied = it->second.first;
    r.error = it->second.first ? "Operation not permitted" : it->second.second;
    return r;
  }
  auto line = std::make_shared<Line>();
  lines_[addr] = line;
  // Counts sockets, not addresses: two open on one address make 2, while open_addresses() lists it
  // once.
  open_count_.fetch_add(1);
  r.socket = std::make_unique<FakeRawSocket>(this, addr, line);
  return r;
}

void FakeRawSockets::refuse(const std::string& addr, bool denied, std::string text) {
  std::lock_guard lk(mu_);
  refuse_[addr] = {denied, std::move(text)};
}

bool FakeRawSockets::deliver(const std::string& addr, std::vector<uint8_t> packet) {
  std::shared_ptr<Line> line;
  {
    std::lock_guard lk(mu_);
    auto it = lines_.find(addr);
    if (it == lines_.end()) return false;
    // The shared pointer keeps the line alive if its socket closes once the map is unlocked. The
    // two locks are never held together.
    line = it->second;
  }
  std::lock_guard lk(line->mu);
  line->packets.push_back(std::move(packet));
  line->cv.notify_all();
  return true;
}

void FakeRawSockets::break_socket(const std::string& addr, std::string text) {
  std::shared_ptr<Line> line;
  {
    std::lock_guard lk(mu_);
    auto it = lines_.find(addr);
    if (it == lines_.end()) return;
    line = it->second;
  }
  std::lock_guard lk(line->mu);
  line->broken = std::move(text);
  line->cv.notify_all();
}

std::set<std::string> FakeRawSockets::open_addresses() {
  std::lock_guard lk(mu_);
  std::set<std::string> out;
  for (auto& [a, l] : lines_) out.insert(a);
  return out;
}

int FakeRawSockets::opens_of(const std::string& addr) {
  std::lock_guard lk(mu_);
  // Looked up with find(), since indexing would add an entry for an address never opened.
  auto it = opens_.find(addr);
  return it == opens_.end() ? 0 : it->second;
}

}  // namespace vantrel
