/*
 * Finds the game's TCP connections and feeds their incoming packets to the decoding pipeline. A
 * watcher thread rescans the connections and opens or retires one raw socket per local address;
 * each socket's thread passes packets to on_packet, which queues those for known game ports and
 * holds the rest in a short ring. When a scan reports a new local port, its packets move from the
 * ring to the queue. One processor thread empties the queue into the recorder and the pipeline,
 * and port-set changes travel in that queue to keep their place among the packets.
 */
#include "capture/live.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/bytes.hpp"
#include "platform/thread.hpp"
#include "shell/i18n.hpp"

namespace vantrel {
namespace {

// Destination port of a packet the receive filter has already checked.
uint16_t dest_port(std::span<const uint8_t> p) {
  // Does no length check of its own: on_packet has made sure the port field lies inside the packet
  // before it reaches the ring.
  return load_be16(p.data() + ip_header_len(p.data()) + TCP_DPORT_AT);
}

}  // namespace

std::set<GameConn> game_connections(ProcessSource& processes, TcpTableSource& tcp) {
  return game_connections(find_game_pids(processes), tcp);
}

std::set<GameConn> game_connections(const std::set<int>& pids, TcpTableSource& tcp) {
  std::set<GameConn> out;
  if (pids.empty()) return out;
  auto rows = tcp.rows(std::vector<int>(pids.begin(), pids.end()));
  // A table that cannot be read gives the same empty set as a game without connections; only an
  // exception makes watch_once keep the previous set.
  if (!rows) return out;
  for (auto& r : *rows) {
    if (!pids.contains(r.pid) || r.state != TCP_STATE_ESTABLISHED) continue;
    if (is_web_port(r.remote_port) || r.remote[0] == 127) continue;
    out.insert({ipv4_text(r.local), r.local_port, ipv4_text(r.remote), r.remote_port});
  }
  return out;
}

std::string describe_connections(const std::set<GameConn>& conns) {
  if (conns.empty()) return "yok";
  std::string out;
  for (auto& c : conns) {  // the set's order: local address, local port, remote address, port
    if (!out.empty()) out += ", ";
    out += c.remote_ip + ":" + std::to_string(c.remote_port);
  }
  return out;
}

LiveCapture::LiveCapture(EventSink on_event, PcapWriter* recorder, LogFn log,
                         SegmentSink on_segment, LiveSources sources)
    : recorder_(recorder),
      log_fn_(std::move(log)),
      src_(std::move(sources)),
      // An empty port set: nothing passes until the game's connections are known.
      pipeline_(std::move(on_event), std::make_shared<const std::unordered_set<uint16_t>>(),
                std::move(on_segment)) {
  if (!src_.processes) src_.processes = system_processes();
  if (!src_.tcp) src_.tcp = system_tcp_table();
  if (!src_.sockets) src_.sockets = system_raw_sockets();
  if (!src_.clock) src_.clock = real_clock();
  if (!src_.addresses) src_.addresses = system_local_addresses();
  // Needs the clock filled in above. Starting from now gives the first packets the full
  // no_packets_after period before the status reports silence.
  last_packet_.store(src_.clock->monotonic());
}

LiveCapture::~LiveCapture() { stop(); }

void LiveCapture::start() {
  std::lock_guard lk(run_mu_);
  // A joinable watcher means capture is running, so a second start does nothing. stop() joins it,
  // which lets a later start pass.
  if (watcher_.joinable()) return;
  {
    std::lock_guard q(queue_mu_);
    stopping_ = false;
  }
  watcher_ = start_thread("izleyici", log_fn_, [this](std::stop_token st) { watcher_loop_(st); });
  processor_ =
      start_thread("isleyici", log_fn_, [this](std::stop_token st) { processor_loop_(st); });
}

void LiveCapture::stop() {
  {
    std::lock_guard lk(run_mu_);
    watcher_.request_stop();
    processor_.request_stop();
    {
      std::lock_guard q(queue_mu_);
      // Set under queue_mu_, so process_one cannot check its condition, miss the notification and
      // then sleep out its whole wait.
      stopping_ = true;
    }
    queue_cv_.notify_all();
    // The watcher must be gone before the sockets are taken below, or its next pass could open new
    // ones behind this function's back.
    if (watcher_.joinable()) watcher_.join();
    if (processor_.joinable()) processor_.join();
  }
  std::map<std::string, Listener> sockets;
  std::vector<Listener> retired;
  {
    std::lock_guard lk(sockets_mu_);
    sockets.swap(sockets_);
    retired.swap(retired_);
  }
  // Every thread is asked to stop before the first join, so the receive time-outs run side by
  // side: four sockets take about one time-out, not four.
  for (auto& [a, l] : sockets) l.thread.request_stop();
  for (auto& l : retired) l.thread.request_stop();
  // The jthreads join here, each within its socket's receive time-out.
  sockets.clear();
  retired.clear();
}

std::string LiveCapture::status() const {
  std::lock_guard lk(status_mu_);
  return status_;
}

std::string LiveCapture::status_text() const {
  std::string s = status();
  // Statuses starting with st_ are translation keys; others, such as a socket error, are finished
  // text and pass unchanged.
  return s.starts_with("st_") ? t(s) : s;
}

void LiveCapture::set_status_(std::string s) {
  std::lock_guard lk(status_mu_);
  status_ = std::move(s);
}

std::set<GameConn> LiveCapture::connections() const {
  std::lock_guard lk(conns_mu_);
  return conns_;
}

std::optional<std::string> LiveCapture::server_ip() const {
  std::lock_guard lk(conns_mu_);
  std::optional<std::string> best;
  // The set is ordered by local address first, so the smallest remote address needs a full pass.
  // The comparison is by text: an address ending in .10 comes before one ending in .9.
  for (auto& c : conns_)
    if (!best || c.remote_ip < *best) best = c.remote_ip;
  return best;
}

std::optional<std::string> LiveCapture::local_ip() const {
  std::lock_guard lk(conns_mu_);
  if (conns_.empty()) return std::nullopt;
  return conns_.begin()->local_ip;  // the set is ordered by local address first
}

size_t LiveCapture::queued() const {
  std::lock_guard lk(queue_mu_);
  // Port-set changes share the queue but are not packets: five entries with two changes among them
  // report 3.
  return queue_.size() - queued_changes_;
}

size_t LiveCapture::ring_bytes() const {
  std::lock_guard lk(port_mu_);
  return ring_bytes_;
}

void LiveCapture::watcher_loop_(std::stop_token st) {
  while (!st.stop_requested()) {
    try {
      watch_once();
    } catch (const std::exception& e) {
      log_(std::string("Bağlantı taraması hatası: ") + e.what());
    }
    src_.clock->sleep_for(src_.watch_period, st);
  }
}

void LiveCapture::watch_once() {
  // Stays empty when the scan throws, and the known connections are then kept. A scan that
  // succeeds and finds nothing holds an empty set, which does replace them.
  std::optional<std::set<GameConn>> scanned;
  try {
    auto pids = find_game_pids(*src_.processes);
    game_running_ = !pids.empty();
    scanned = game_connections(pids, *src_.tcp);
  } catch (const std::exception& e) {
    log_(std::string("Bağlantı taraması hatası: ") + e.what());
  }
  bool changed;
  {
    std::lock_guard lk(conns_mu_);
    changed = scanned && *scanned != conns_;
  }
  // Comes before listen_addresses_, which reads the local addresses out of the updated conns_.
  if (changed) apply_connections_(std::move(*scanned));
  auto addrs = listen_addresses_(game_running_);
  // An address that failed to open is missing from sockets_, so a sync tries it again; that
  // happens when the connections or the address list change, not on each pass.
  if (changed || addrs != listening_) {
    sync_sockets_(addrs);
    listening_ = std::move(addrs);
  }
  if (changed) last_packet_.store(src_.clock->monotonic());
  {
    std::lock_guard lk(port_mu_);
    ring_forget_older_(src_.clock->wall());
  }

  bool none;
  {
    std::lock_guard lk(conns_mu_);
    none = conns_.empty();
  }
  std::optional<std::string> error;
  {
    std::lock_guard lk(sockets_mu_);
    error = error_;
    // Receive threads that ended are joined here, so they never pile up.
    std::erase_if(retired_, [](Listener& l) { return l.done->load(); });
  }
  // The first match wins: no connection hides a socket error, and a socket error hides the silence
  // check.
  if (none)
    set_status_("st_no_game");
  else if (error)
    set_status_(*error);
  else if (src_.clock->monotonic() - last_packet_.load() > src_.no_packets_after)
    set_status_("st_no_packets");
  else
    set_status_("st_listening");
}

void LiveCapture::apply_connections_(std::set<GameConn> conns) {
  auto remote_ports = std::make_shared<std::unordered_set<uint16_t>>();
  std::unordered_set<uint16_t> local_ports;
  for (auto& c : conns) {
    remote_ports->insert(c.remote_port);
    local_ports.insert(c.local_port);
  }
  // Built before conns is moved from below.
  std::string line = "Oyun bağlantıları: " + describe_connections(conns);
  {
    std::lock_guard lk(conns_mu_);
    conns_ = std::move(conns);
  }
  log_(line);
  // New ports count at once; ports of closed connections only once the packets queued before
  // the change are processed: a processor running behind must not drop a connection's last data.
  auto widened = std::make_shared<std::unordered_set<uint16_t>>(*remote_ports);
  if (auto current = pipeline_.server_ports()) widened->insert(current->begin(), current->end());
  pipeline_.set_server_ports(std::move(widened));
  {
    std::lock_guard lk(queue_mu_);
    // Going from port 7000 to 7001, the pipeline accepts both from the call above and only 7001
    // once the processor reaches this entry.
    queue_.push_back({0, {}, std::move(remote_ports)});  // never refused: one per change
    ++queued_changes_;
  }
  queue_cv_.notify_one();
  // Last because it may replay ring packets into the queue, and the pipeline must already accept
  // the new server ports when they are processed.
  set_ports_(std::move(local_ports));
}

// Every address that is up while the game runs, not only those of its connections: a connection
// it opens is seen by the scan a moment after its first packets, which the ring must already hold.
std::set<std::string> LiveCapture::listen_addresses_(bool game_running) {
  std::set<std::string> out;
  if (!game_running) return out;
  // When the lookup gives nothing, the last known list stays in use, so a failed query does not
  // close working sockets.
  if (auto up = src_.addresses->up_addresses()) up_addresses_ = std::move(*up);
  for (auto& a : up_addresses_) out.insert(ipv4_text(a));
  std::lock_guard lk(conns_mu_);
  for (auto& c : conns_) out.insert(c.local_ip);
  return out;
}

void LiveCapture::set_ports_(std::unordered_set<uint16_t> ports) {
  // Held through the replay, so on_packet cannot queue a newer packet of a fresh port ahead of the
  // older ones from the ring. enqueue_ takes queue_mu_ inside it; code holding queue_mu_ must
  // therefore not take port_mu_.
  std::lock_guard lk(port_mu_);
  std::unordered_set<uint16_t> fresh;
  for (uint16_t p : ports)
    if (!local_ports_.contains(p)) fresh.insert(p);
  local_ports_ = std::move(ports);
  if (!fresh.empty()) {
    // A new server's first packets (own character, zone) came before this scan saw it.
    double now = src_.clock->wall();
    for (auto& e : ring_)
      if (now - e.ts <= RING_SEC && fresh.contains(dest_port(e.packet))) enqueue_(e.ts, e.packet);
  }
  ring_release_();
}

// The caller holds port_mu_. The oldest packets go until both the count and the byte limit fit the
// new one; an emptied ring also ends the loop, so a packet is stored whatever its size.
void LiveCapture::ring_push_(double now, std::span<const uint8_t> p) {
  ring_forget_older_(now);
  while (!ring_.empty() && (ring_.size() >= RING_CAP || ring_bytes_ + p.size() > RING_BYTES))
    ring_drop_oldest_();
  ring_.push_back({now, std::vector<uint8_t>(p.begin(), p.end()), nullptr});
  ring_bytes_ += p.size();
}

void LiveCapture::ring_drop_oldest_() {
  ring_bytes_ -= ring_.front().packet.size();
  ring_.pop_front();
  if (ring_.empty()) ring_release_();
}

// Packets older than RING_SEC are never replayed; dropping them keeps a quiet ring empty.
void LiveCapture::ring_forget_older_(double now) {
  while (!ring_.empty() && now - ring_.front().ts > RING_SEC) ring_drop_oldest_();
}

// The storage goes too: a deque keeps its blocks after a clear.
void LiveCapture::ring_release_() {
  std::deque<Entry>().swap(ring_);
  ring_bytes_ = 0;
}

void LiveCapture::sync_sockets_(const std::set<std::string>& addrs) {
  std::lock_guard lk(sockets_mu_);
  for (auto it = sockets_.begin(); it != sockets_.end();) {
    if (addrs.contains(it->first)) {
      ++it;
      continue;
    }
    it->second.thread.request_stop();
    // Moved aside rather than joined, since joining here would hold sockets_mu_ for up to a
    // receive time-out. watch_once removes it once its done flag is set.
    retired_.push_back(std::move(it->second));
    it = sockets_.erase(it);
  }
  // Cleared first, so an error lasts only while some address still fails. With several failures
  // the last one in address order is kept.
  error_.reset();
  for (auto& addr : addrs) {
    if (sockets_.contains(addr)) continue;
    RawOpen r = src_.sockets->open(addr);
    if (!r.socket) {
      error_ =
          r.denied ? std::string("st_admin") : "Dinleme başlatılamadı (" + addr + "): " + r.error;
      continue;
    }
    Listener l;
    // Shared between the Listener and its thread, so the flag exists for as long as either still
    // uses it.
    l.done = std::make_shared<std::atomic<bool>>(false);
    // Unnamed, as the receive threads have always been.
    l.thread = start_thread(
        "", log_fn_, [this, addr, s = std::move(r.socket), d = l.done](std::stop_token st) mutable {
          receive_loop_(st, addr, std::move(s), d);
        });
    sockets_.emplace(addr, std::move(l));
    log_("Dinleme açıldı: " + addr);
  }
}

void LiveCapture::receive_loop_(std::stop_token st, std::string addr,
                                std::unique_ptr<RawSocket> sock,
                                std::shared_ptr<std::atomic<bool>> done) {
  auto ip = parse_ipv4(addr).value_or(Ipv4{});
  std::vector<uint8_t> buf(RECV_BUF);
  try {
    while (!st.stop_requested()) {
      RecvResult r = sock->recv(buf);
      // The time-out is what lets a thread on a quiet address notice a stop request.
      if (r.kind == RecvResult::TIMEOUT) continue;
      if (r.kind == RecvResult::ERROR) {
        log_("Dinleme kapandı (" + addr + "): " + r.error);
        break;
      }
      on_packet(ip, std::span<const uint8_t>(buf.data(), r.size));
    }
  } catch (const std::exception& e) {
    log_("Dinleme kapandı (" + addr + "): " + e.what());
  }
  // The socket is closed before the flag is raised, so a listener seen as done has already
  // released it and its join is short.
  sock.reset();
  done->store(true);
}

void LiveCapture::on_packet(const Ipv4& addr, std::span<const uint8_t> p) {
  // Keeps incoming packets only, and lets a packet through for one address at most, so several
  // listeners do not count it twice. rx_bytes_ therefore covers all incoming traffic, including
  // what the checks below discard.
  if (p.size() < IP_DST_AT + 4 || std::memcmp(p.data() + IP_DST_AT, addr.data(), 4) != 0) return;
  rx_bytes_.fetch_add(p.size(), std::memory_order_relaxed);
  if (p.size() < IP_TCP_MIN || p[IP_PROTO_AT] != IP_PROTO_TCP) return;
  size_t ihl = ip_header_len(p.data());
  if (p.size() < ihl + TCP_DPORT_AT + 2) return;
  uint16_t dport = load_be16(p.data() + ihl + TCP_DPORT_AT);
  // Web traffic either way is never the game's (a local web server's too), nor kept in the ring.
  if (is_web_port(load_be16(p.data() + ihl + TCP_SPORT_AT)) || is_web_port(dport)) return;
  double now = src_.clock->wall();
  // One lock covers the port check and the store, so a packet lands either in the ring before
  // set_ports_ replays it or in the queue afterwards, not in between.
  std::lock_guard lk(port_mu_);
  if (local_ports_.contains(dport))
    enqueue_(now, p);
  else
    ring_push_(now, p);
}

void LiveCapture::enqueue_(double ts, std::span<const uint8_t> packet) {
  // Counted before the capacity check, so received_ and game_bytes_ include the packets that
  // dropped_ reports.
  received_.fetch_add(1, std::memory_order_relaxed);
  game_bytes_.fetch_add(packet.size(), std::memory_order_relaxed);
  bool was_empty;
  {
    std::lock_guard lk(queue_mu_);
    if (queue_.size() - queued_changes_ >= QUEUE_CAP) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    was_empty = queue_.empty();
    queue_.push_back({ts, std::vector<uint8_t>(packet.begin(), packet.end()), nullptr});
  }
  // The one processor only waits on an empty queue, so only the first packet needs to wake it.
  if (was_empty) queue_cv_.notify_one();
}

// Handles at most one packet. False means the wait ran out, a stop found the queue empty, or only
// port-set changes were waiting.
bool LiveCapture::process_one(double wait_s) {
  Entry e;
  {
    std::unique_lock lk(queue_mu_);
    if (!queue_cv_.wait_for(lk, std::chrono::duration<double>(wait_s),
                            [&] { return !queue_.empty() || stopping_; }))
      return false;
    // Port-set changes ahead of the next packet take effect in queue order.
    while (!queue_.empty() && queue_.front().ports) {
      pipeline_.set_server_ports(std::move(queue_.front().ports));
      queue_.pop_front();
      --queued_changes_;
    }
    if (queue_.empty()) return false;
    e = std::move(queue_.front());
    queue_.pop_front();
  }
  // Marks the time of processing, not of arrival, and only for queued game packets; ring traffic
  // does not hold off the no-packets status.
  last_packet_.store(src_.clock->monotonic());
  try {
    // Recorded before decoding, so a packet that makes the pipeline throw has already been
    // written.
    if (recorder_) recorder_->write(e.packet, e.ts);
    pipeline_.process(e.packet, e.ts);
  } catch (...) {
    // The exception ends here, so one bad packet costs only itself and the processor thread goes
    // on.
    log_("Paket işleme hatası: " + describe_error(std::current_exception()));
  }
  return true;
}

// The stop request is checked between packets, so those still queued at a stop stay there and are
// the first ones handled after another start.
void LiveCapture::processor_loop_(std::stop_token st) {
  while (!st.stop_requested()) process_one(0.5);
}

}  // namespace vantrel
