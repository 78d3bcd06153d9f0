#pragma once
// Stand-ins for the capture's sources: a process list, a TCP table and the local addresses set
// by hand, and raw sockets fed packets by the test.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/platform.hpp"

namespace vantrel {

class FakeProcesses final : public ProcessSource {
 public:
  std::vector<ProcessEntry> list() override;
  void set(std::vector<ProcessEntry> entries);

 private:
  std::mutex mu_;
  std::vector<ProcessEntry> entries_;
};

class FakeTcpTable final : public TcpTableSource {
 public:
  std::optional<std::vector<TcpRow>> rows(const std::vector<int>& owners) override;
  void set(std::vector<TcpRow> rows);
  // The next calls throw this text (empty: they answer again).
  void fail_with(std::string text);

 private:
  std::mutex mu_;
  std::vector<TcpRow> rows_;
  std::string fail_;
};

class FakeLocalAddresses final : public LocalAddressSource {
 public:
  std::optional<std::vector<Ipv4>> up_addresses() override;
  void set(std::vector<Ipv4> addrs);
  // The next calls cannot list the addresses (true) or answer again (false).
  void fail(bool failing);

 private:
  std::mutex mu_;
  std::vector<Ipv4> addrs_;
  bool failing_ = false;
};

class FakeRawSockets final : public RawSocketSource {
 public:
  struct Line;  // the packets waiting for one open socket

  RawOpen open(const std::string& local_addr) override;

  // Opening `addr` fails: refused for lack of rights when `denied`, else with `text`.
  void refuse(const std::string& addr, bool denied, std::string text = {});
  // Hands a packet to the open socket of `addr`; false when none is open.
  bool deliver(const std::string& addr, std::vector<uint8_t> packet);
  // Makes the next receive on `addr` fail with `text`.
  void break_socket(const std::string& addr, std::string text);
  int open_count() const { return open_count_.load(); }
  std::set<std::string> open_addresses();
  int opens_of(const std::string& addr);

 private:
  friend class FakeRawSocket;
  std::mutex mu_;
  std::map<std::string, std::pair<bool, std::string>> refuse_;
  std::map<std::string, std::shared_ptr<Line>> lines_;
  std::map<std::string, int> opens_;
  std::atomic<int> open_count_{0};
};

}  // namespace vantrel
