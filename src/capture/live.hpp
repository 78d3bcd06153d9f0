#pragma once
// Live capture: finds the game's TCP connections, listens to the packets its servers send on raw
// sockets, and feeds them through a bounded queue to a pipeline on one processing thread. While a
// game process runs every local address is listened to, so that a new connection's first packets
// wait in a ring until the scan that finds the connection hands them over.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"
#include "platform/clock.hpp"
#include "platform/platform.hpp"
#include "shell/log.hpp"

namespace vantrel {

inline constexpr double RING_SEC = 4.0;
inline constexpr size_t RECV_BUF = 65535;
inline constexpr size_t QUEUE_CAP = 100000;
inline constexpr size_t RING_CAP = 20000;
// Bytes the ring holds at most besides RING_CAP packets: many times what a game connection
// receives in RING_SEC, and all that a local bulk transfer beside the game can cost.
inline constexpr size_t RING_BYTES = 4 * 1024 * 1024;

struct GameConn {
  std::string local_ip;
  uint16_t local_port = 0;
  std::string remote_ip;
  uint16_t remote_port = 0;
  auto operator<=>(const GameConn&) const = default;
};

// Where the capture gets its view of the system; the defaults are the real ones.
struct LiveSources {
  std::shared_ptr<ProcessSource> processes;
  std::shared_ptr<TcpTableSource> tcp;
  std::shared_ptr<RawSocketSource> sockets;
  std::shared_ptr<Clock> clock = real_clock();  // also paces the watcher
  double watch_period = 1.0;                    // seconds between connection scans
  double no_packets_after = 20.0;               // seconds without a packet before st_no_packets
  std::shared_ptr<LocalAddressSource> addresses;
};

std::set<GameConn> game_connections(const std::set<int>& game_pids, TcpTableSource& tcp);
std::set<GameConn> game_connections(ProcessSource& processes, TcpTableSource& tcp);
// "a.b.c.d:port, ..." in (local, remote) order, or "yok".
std::string describe_connections(const std::set<GameConn>& conns);

class LiveCapture {
 public:
  explicit LiveCapture(EventSink on_event, PcapWriter* recorder = nullptr, LogFn log = {},
                       SegmentSink on_segment = {}, LiveSources sources = {});
  ~LiveCapture();
  LiveCapture(const LiveCapture&) = delete;
  LiveCapture& operator=(const LiveCapture&) = delete;

  void start();
  // Ends every thread and closes every socket; safe to call more than once.
  void stop();

  // A status key (st_...) or a free error text.
  std::string status() const;
  // The status as the user reads it, in the active language.
  std::string status_text() const;
  uint64_t received() const { return received_.load(); }
  uint64_t dropped() const { return dropped_.load(); }
  uint64_t rx_bytes() const { return rx_bytes_.load(); }
  uint64_t game_bytes() const { return game_bytes_.load(); }
  // Read only by the processing thread, or after stop.
  Pipeline& pipeline() { return pipeline_; }
  const Pipeline& pipeline() const { return pipeline_; }

  std::optional<std::string> server_ip() const;
  std::optional<std::string> local_ip() const;
  std::set<GameConn> connections() const;

  // One pass of the watcher: scan, apply a changed connection set, update the status.
  void watch_once();
  // What a receive thread does with one packet read on the socket of `addr`. `packet` is the
  // thread's receive buffer, valid only during the call: what is kept is copied.
  void on_packet(const Ipv4& addr, std::span<const uint8_t> packet);
  // Takes one packet from the queue (waiting at most `wait_s`) and processes it; false when the
  // queue stayed empty.
  bool process_one(double wait_s);
  size_t queued() const;
  // Bytes of the packets waiting in the ring for a connection that is not known yet.
  size_t ring_bytes() const;

 private:
  struct Entry {
    double ts = 0;
    std::vector<uint8_t> packet;
    // Set on a port-set change instead of a packet: applied when the processor reaches it, so
    // packets queued before a connection closed are still read under the ports they came with.
    PortSet ports;
  };
  struct Listener {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void watcher_loop_(std::stop_token st);
  void processor_loop_(std::stop_token st);
  void receive_loop_(std::stop_token st, std::string addr, std::unique_ptr<RawSocket> sock,
                     std::shared_ptr<std::atomic<bool>> done);
  void apply_connections_(std::set<GameConn> conns);
  void set_ports_(std::unordered_set<uint16_t> ports);
  std::set<std::string> listen_addresses_(bool game_running);
  void sync_sockets_(const std::set<std::string>& addrs);
  // The port lock is held by these.
  void enqueue_(double ts, std::span<const uint8_t> packet);
  void ring_push_(double now, std::span<const uint8_t> packet);
  void ring_drop_oldest_();
  void ring_forget_older_(double now);
  void ring_release_();
  void set_status_(std::string s);
  void log_(std::string_view s) const {
    if (log_fn_) log_fn_(s);
  }

  PcapWriter* recorder_;
  LogFn log_fn_;
  LiveSources src_;
  Pipeline pipeline_;

  mutable std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<Entry> queue_;
  size_t queued_changes_ = 0;  // port-set entries in `queue_`; they never count as packets
  bool stopping_ = false;

  mutable std::mutex port_mu_;  // local_ports_ and the ring; the enqueue counters change under it
  std::unordered_set<uint16_t> local_ports_;
  std::deque<Entry> ring_;
  size_t ring_bytes_ = 0;

  // The watcher's own: whether a game process ran at the last scan that could tell, the
  // interfaces' addresses last listed, and the addresses last synchronised.
  bool game_running_ = false;
  std::vector<Ipv4> up_addresses_;
  std::set<std::string> listening_;

  mutable std::mutex conns_mu_;
  std::set<GameConn> conns_;

  std::mutex sockets_mu_;
  std::map<std::string, Listener> sockets_;
  std::vector<Listener> retired_;
  std::optional<std::string> error_;

  mutable std::mutex status_mu_;
  std::string status_ = "st_searching";

  std::atomic<uint64_t> received_{0}, dropped_{0}, rx_bytes_{0}, game_bytes_{0};
  std::atomic<double> last_packet_{0};

  std::mutex run_mu_;
  std::jthread watcher_, processor_;
};

}  // namespace vantrel
