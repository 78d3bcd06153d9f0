/*
 * Serves small self-refreshing HTML pages, and the JSON they draw from, to a browser on the same
 * machine. start() binds an HttpServer and only then runs its accept loop on a thread; the library
 * queues connections on Workers, whose threads call answer(). A page joins shared and own style
 * and script into one text, then polls data.json, which passes from the state callback through
 * data_document() and dump_data(). That callback runs on the worker threads, possibly several at
 * once, so it must cope with concurrent calls.
 */
#include "outputs/obs_server.hpp"

#include <httplib.h>
#include <malloc.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "outputs/html.hpp"
#include "platform/bytes.hpp"
#include "platform/thread.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"

namespace vantrel::obs_server {

namespace {

// The texts the scripts read from T. A key used in a script but absent here is undefined there,
// and esc() turns it into an empty string.
constexpr std::array<std::string_view, 8> I18N_KEYS = {
    "o_waiting",   "o_record", "o_new_record", "timers_title",
    "timers_hint", "boss_up",  "buffs_label",  "cds_label"};

// Connections idle between requests are dropped after this; the pages ask every 500 ms.
constexpr time_t KEEP_ALIVE_SEC = 2;
constexpr time_t IO_TIMEOUT_SEC = 3;
// The library closes a connection after this many requests. At two polls a second 100000 last
// 50000 seconds, nearly 14 hours, so a page left open seldom has to reconnect.
constexpr size_t KEEP_ALIVE_REQUESTS = 100000;
// A worker with nothing to do for this long ends.
constexpr auto WORKER_IDLE = std::chrono::seconds(20);

// Shared by the four pages: look, number and time formats, escaping, polling.
constexpr std::string_view COMMON_STYLE =
    R"~(html,body{margin:0;background:transparent;overflow:hidden}
body{font-family:"Segoe UI",system-ui,sans-serif;color:#f2f1ec;font-size:15px;text-shadow:0 1px 2px #000,0 0 6px #00000099;padding:6px}
.box{background:#0e1016b3;border-radius:10px;padding:10px 12px}
.dim{color:#a3a5ae;font-size:13px}
.title{display:flex;justify-content:space-between;align-items:baseline;gap:10px;margin-bottom:8px}
.title .l{font-size:16px;color:#e3b341;font-weight:700;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.title .r{font-size:13px;color:#c9c9cf;white-space:nowrap}
.label{font-size:12px;color:#c9c9cf;margin:4px 0}
)~";

// Runs before the page's own script, which supplies the draw() that poll() calls. ROWS falls back
// to 8 when satir is missing, not a number or below 1. num() gives 1234 as 1.234 and 12345 as
// 12.3K; tm() gives 3725 as 1:02:05. esc() replaces the ampersand first, or it would escape its
// own entities again. The next poll is set only after the current one has ended, so requests do
// not pile up, and a failed one leaves the last drawing in place.
constexpr std::string_view COMMON_SCRIPT = R"~(const Q=new URLSearchParams(location.search);
const VIEW=Q.get('gorunum')||'';
const ROWS=(()=>{const n=parseInt(Q.get('satir'),10);return n>0?n:8;})();
function group(n){return String(n).replace(/\B(?=(\d{3})+(?!\d))/g,'.');}
function num(v){v=Number(v)||0;if(v>=1e9)return(v/1e9).toFixed(2)+'G';if(v>=1e6)return(v/1e6).toFixed(2)+'M';if(v>=1e4)return(v/1e3).toFixed(1)+'K';return group(Math.round(v));}
function tm(s){s=Math.max(0,Math.round(Number(s)||0));const h=Math.floor(s/3600),m=Math.floor(s/60)%60,x=s%60;const p=n=>String(n).padStart(2,'0');return h>0?h+':'+p(m)+':'+p(x):Math.floor(s/60)+':'+p(x);}
function esc(s){return String(s==null?'':s).replace(/&/g,'&amp;').replace(/</g,'&lt;').replace(/>/g,'&gt;').replace(/"/g,'&quot;');}
const root=document.getElementById('root');
async function poll(){try{const r=await fetch('/data.json?gorunum='+encodeURIComponent(VIEW),{cache:'no-store'});if(r.ok){const d=await r.json();root.innerHTML=draw(d,d.i18n||{},d.classes||{});}}catch(e){}setTimeout(poll,500);}
)~";

constexpr std::string_view METER_STYLE =
    R"~(.bar{position:relative;height:26px;margin-bottom:4px;border-radius:6px;background:#ffffff0d;overflow:hidden;display:flex;align-items:center;gap:8px;padding:0 8px}
.bar.me{outline:1.5px solid #e3b341;outline-offset:-1.5px}
.bar .fill{position:absolute;left:0;top:0;bottom:0;border-radius:6px}
.bar span{position:relative}
.bar .name{font-weight:600;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;min-width:0}
.bar .cls{font-size:11px;opacity:.9;white-space:nowrap}
.bar .val{margin-left:auto;font-weight:700;font-variant-numeric:tabular-nums}
.bar .share{width:52px;text-align:right;color:#d6d6dc;flex:none}
)~";

// Bar widths are relative to the first row, so the rows must come sorted by damage: with 200
// first, a row of 50 gets 25.0%. A first damage of 0 counts as 1 to avoid dividing by zero. A
// class missing from COLORS gets a grey bar and no label; hasOwnProperty keeps inherited names
// such as toString from passing as one.
constexpr std::string_view METER_SCRIPT = R"~(function draw(d,T,C){const f=d.fight;
if(!f||!f.rows||!f.rows.length)return '<div class="box dim">'+esc(T.o_waiting)+'</div>';
let h='<div class="box"><div class="title"><span class="l">'+(f.killed?'✓ ':f.boss?'★ ':'')+esc(f.target)+'</span><span class="r">'+tm(f.duration)+' · '+num(f.dps)+' DPS</span></div>';
if(d.record){h+='<div class="label">'+(d.record.live_new?'<b style="color:#5ad17a">'+esc(T.o_new_record)+'</b> · ':'')+esc(T.o_record)+' '+num(d.record.best)+'</div>';}
const first=Number(f.rows[0].damage)||1;
f.rows.slice(0,ROWS).forEach((r,i)=>{const known=Object.prototype.hasOwnProperty.call(COLORS,r.cls);const c=known?COLORS[r.cls]:'#7d8290';
const w=Math.max(0,Math.min(100,(Number(r.damage)||0)/first*100));
h+='<div class="bar'+(r.me?' me':'')+'"><div class="fill" style="width:'+w.toFixed(1)+'%;background:linear-gradient(90deg,'+c+'aa,'+c+'44)"></div>'
+'<span class="name">'+(i+1)+'. '+esc(r.name)+'</span>'+(known&&C[r.cls]?'<span class="cls" style="color:'+c+'">'+esc(C[r.cls])+'</span>':'')
+'<span class="val">'+num(r.dps)+'</span><span class="share">%'+((Number(r.share)||0)*100).toFixed(1)+'</span></div>';});
return h+'</div>';}
)~";

constexpr std::string_view TIMER_STYLE =
    R"~(.trow{display:flex;justify-content:space-between;gap:10px;padding:2px 0}
.trow .n{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.trow .t{font-weight:700;font-variant-numeric:tabular-nums;white-space:nowrap}
)~";

// r.in is the seconds left as of this poll; nothing counts down between polls. 299 shows as 4:59
// in amber, 300 as 5:00 in the normal colour.
constexpr std::string_view TIMER_SCRIPT =
    R"~(function draw(d,T){const rows=Array.isArray(d.timers)?d.timers:[];
if(!rows.length)return '<div class="box dim">'+esc(T.timers_hint)+'</div>';
let h='<div class="box"><div class="title"><span class="l">'+esc(T.timers_title)+'</span></div>';
rows.slice(0,ROWS).forEach(r=>{let t;if(r.up)t='<span class="t" style="color:#5ad17a">'+esc(T.boss_up)+'</span>';
else{const left=Number(r.in)||0;t='<span class="t" style="color:'+(left<300?'#e3b341':'#f2f1ec')+'">'+tm(left)+'</span>';}
h+='<div class="trow"><span class="n">'+esc(r.name)+'</span>'+t+'</div>';});
return h+'</div>';}
)~";

constexpr std::string_view BUFF_STYLE = R"~(.chips{display:flex;flex-wrap:wrap;gap:6px}
.chip{width:52px;text-align:center;font-size:11px;position:relative}
.chip .icon{width:40px;height:40px;border-radius:6px;background:#222 center/cover no-repeat;margin:0 auto}
.chip .stk{position:absolute;right:4px;top:24px;font-size:12px;font-weight:700}
.chip .sec{font-size:14px;font-weight:700}
.chip .nm{color:#a3a5ae;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
)~";

// An icon is used only when it is an http or https address. encodeURI turns a double quote into
// %22, so it cannot end the url() string. Seconds are rounded up, so 0.4 left still reads 1, and a
// stack count appears from 2 on. With neither buffs nor cooldowns not even an empty box is drawn.
constexpr std::string_view BUFF_SCRIPT =
    R"~(function chip(r,colour){const icon=typeof r.icon==='string'&&/^https?:\/\//.test(r.icon)?' style="background-image:url(&quot;'+esc(encodeURI(r.icon))+'&quot;)"':'';
const stacks=Number(r.stacks)||0;
return '<div class="chip"><div class="icon"'+icon+'></div>'+(stacks>1?'<span class="stk">'+stacks+'</span>':'')+'<div class="sec" style="color:'+colour+'">'+Math.ceil(Math.max(0,Number(r.left)||0))+'</div><div class="nm">'+esc(r.name)+'</div></div>';}
function draw(d,T){const v=d.buffs||{};const b=Array.isArray(v.buffs)?v.buffs:[];const c=Array.isArray(v.cooldowns)?v.cooldowns:[];
if(!b.length&&!c.length)return '';
let h='<div class="box">';
if(b.length)h+='<div class="label">'+esc(T.buffs_label)+'</div><div class="chips">'+b.map(r=>chip(r,'#f2f1ec')).join('')+'</div>';
if(c.length)h+='<div class="label">'+esc(T.cds_label)+'</div><div class="chips">'+c.map(r=>chip(r,'#e3b341')).join('')+'</div>';
return h+'</div>';}
)~";

constexpr std::string_view PING_STYLE = R"~(.ping{display:inline-flex;align-items:baseline;gap:10px}
.ping b{font-variant-numeric:tabular-nums}
)~";

// The colours go into a style attribute unescaped, so colour() accepts only # with 3 to 8 hex
// digits and otherwise gives the default. A ping that is not a number shows as --.
constexpr std::string_view PING_SCRIPT =
    R"~(function colour(c){return /^#[0-9a-fA-F]{3,8}$/.test(c||'')?c:'#f2f1ec';}
function draw(d){const l=d.lag||{};const p=typeof l.ping==='number'?Math.round(l.ping)+' ms':'--';
return '<div class="box ping"><b style="color:'+colour(l.color)+'">● '+p+'</b>'+(l.message?'<span style="color:'+colour(l.message_color)+'">'+esc(l.message)+'</span>':'')+'</div>';}
)~";

// The order matters: the page's style follows the shared one so its rules win at equal weight, the
// root element precedes the script that looks it up, and extra and draw() stand before the poll()
// call that needs them.
std::string page(std::string_view style, std::string_view script, std::string_view extra = {}) {
  std::string out;
  out.reserve(8192);
  out += "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Vantrel</title><style>";
  out += COMMON_STYLE;
  out += style;
  out += "</style></head><body><div id=\"root\"></div><script>";
  out += COMMON_SCRIPT;
  out += extra;
  out += script;
  out += "poll();</script></body></html>\n";
  return out;
}

std::string colour_table() {
  Json colours = Json::object();
  for (const ClassInfo& c : CLASSES) colours[std::string(c.key)] = class_colour(c.cls);
  return "const COLORS=" + colours.dump() + ";\n";
}

// Any number JSON cannot carry (NaN, infinities) becomes its text.
void textify(Json& j) {
  // The JSON library would write such a number as null and lose what it was. The pages cope with
  // the text: num() turns "nan" into 0.
  if (j.is_number_float()) {
    double v = j.get<double>();
    if (!std::isfinite(v)) j = std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf";
  } else if (j.is_structured()) {
    for (Json& child : j) textify(child);
  }
}

// Workers for the connections: started on demand through the thread wrapper, ending after a
// while without work, at most MAX_WORKERS at once. A connection holds its worker while it stays
// open, so idle connections only take workers, never the answers of the others.
class Workers final : public httplib::TaskQueue {
 public:
  explicit Workers(LogFn log) : log_(std::move(log)) {}
  ~Workers() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::vector<std::jthread> ended;
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(fn));
      // Ended workers are taken out before the size check below, so they do not use up places
      // under MAX_WORKERS. An id whose thread shutdown() has already taken is skipped.
      for (auto id : done_) {
        auto it = threads_.find(id);
        if (it == threads_.end()) continue;
        ended.push_back(std::move(it->second));
        threads_.erase(it);
      }
      done_.clear();
      // An idle worker counts as idle until it wakes and takes its job, so the whole queue is
      // compared. With one idle worker the first job starts no thread (1 < 1 is false); a second
      // arriving before it wakes does (1 < 2). At the limit a job waits in the queue.
      if (idle_ < jobs_.size() && threads_.size() < MAX_WORKERS && !stopping_) {
        std::jthread t = start_thread("obs-istek", log_, [this](std::stop_token) { work(); });
        // Read before the move, which leaves t without an id. The new thread cannot end before its
        // entry exists, since work() first needs the lock held here.
        auto id = t.get_id();
        threads_.emplace(id, std::move(t));
      }
    }
    cv_.notify_one();
    // Joined outside the lock: they have left their loop already.
  }

  void shutdown() override {
    std::map<std::thread::id, std::jthread> all;
    {
      // The threads are moved out under the lock but joined without it, as a worker needs the lock
      // to leave its loop. A second call finds the map empty.
      std::lock_guard lock(mu_);
      stopping_ = true;
      all.swap(threads_);
    }
    cv_.notify_all();
    all.clear();  // joins
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return threads_.size();
  }

 private:
  void work() {
#ifndef _WIN32
    // A peer that closes while its answer is written must fail the write, not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      bool got = cv_.wait_for(lock, WORKER_IDLE, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      // The queue is looked at before stopping_, so jobs queued before a shutdown are still run. A
      // worker ends only with an empty queue, on shutdown or after WORKER_IDLE without work.
      if (jobs_.empty()) {
        if (stopping_ || !got) break;
        continue;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      // Runs without the lock: a job lasts as long as its connection, and holding the lock would
      // stop the other workers and enqueue().
      job();
      lock.lock();
    }
    // A thread cannot join itself, so it leaves its id, still under the lock, for a later
    // enqueue() to join it.
    done_.push_back(std::this_thread::get_id());
  }

  LogFn log_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::thread::id, std::jthread> threads_;
  std::vector<std::thread::id> done_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// Only SO_REUSEADDR: the library's default adds SO_REUSEPORT, which would let a second program
// share the port silently.
void exclusive(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  // There SO_REUSEADDR would let another program take the port over; this forbids sharing it.
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
#else
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

// Why 127.0.0.1:`port` cannot be bound, from the system.
#ifdef _WIN32
std::string bind_error(int port) {
  // The library only tells that binding failed, so bind and listen are tried again on a fresh
  // socket to get the system's reason. If the port has come free in between, the general text is
  // returned.
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return "soket açılamadı (" + std::to_string(WSAGetLastError()) + ")";
  exclusive(s);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  store_net16(a.sin_port, static_cast<uint16_t>(port));
  store_be32(reinterpret_cast<uint8_t*>(&a.sin_addr.s_addr), INADDR_LOOPBACK);
  std::string e;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0)
    e = "hata " + std::to_string(WSAGetLastError());
  ::closesocket(s);
  return e.empty() ? std::string("bağlanamadı") : e;
}
#else
std::string bind_error(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::strerror(errno);
  exclusive(s);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  store_net16(a.sin_port, static_cast<uint16_t>(port));
  store_be32(reinterpret_cast<uint8_t*>(&a.sin_addr.s_addr), INADDR_LOOPBACK);
  std::string e;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    e = std::strerror(errno);
  else if (::listen(s, 1) != 0)
    e = std::strerror(errno);
  ::close(s);
  return e.empty() ? std::string("bağlanamadı") : e;
}
#endif

// The library's server with a longer queue of waiting connections than the 5 it listens with,
// so a burst of connections does not make the others wait for SYN retries.
class Listener : public httplib::Server {
 public:
  // Needs a bound socket, so it comes after a successful bind. On Linux a second listen() on the
  // same socket replaces its backlog, which the system may cap below 512.
  void widen_backlog() {
    const socket_t s = svr_sock_;
    if (s != INVALID_SOCKET) ::listen(s, 512);
  }
};

class HttpServer final : public Server {
 public:
  HttpServer(StateFn state, LogFn log) : state_(std::move(state)), log_(std::move(log)) {
    // The library owns the queue it gets here and shuts it down when the accept loop ends.
    srv_.new_task_queue = [this] { return new Workers(log_); };
    srv_.set_socket_options(exclusive);
    srv_.set_tcp_nodelay(true);
    srv_.set_keep_alive_timeout(KEEP_ALIVE_SEC);
    srv_.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
    srv_.set_read_timeout(IO_TIMEOUT_SEC, 0);
    srv_.set_write_timeout(IO_TIMEOUT_SEC, 0);
    srv_.set_payload_max_length(64 * 1024);
    srv_.set_default_headers({{"Cache-Control", "no-store"}});
    srv_.Get(".*",
             [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  }
  ~HttpServer() override {
    // stop() makes listen_after_bind() return; without it the join would not end. After a failed
    // bind there is no thread, hence the check.
    srv_.stop();
    if (thread_.joinable()) thread_.join();
  }

  bool bind(int port) {
    if (port == 0) {
      port_ = srv_.bind_to_any_port("127.0.0.1");
    } else if (srv_.bind_to_port("127.0.0.1", port)) {
      port_ = port;
    }
    // Covers both failures: bind_to_any_port() gives a negative number, and a failed
    // bind_to_port() leaves port_ at 0.
    if (port_ <= 0) return false;
    srv_.widen_backlog();
    return true;
  }
  void run() {
    thread_ = start_thread("obs", log_, [this](std::stop_token) { srv_.listen_after_bind(); });
    // A stop before the loop runs would be lost and the join would wait forever.
    for (int i = 0; i < 5000 && !srv_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int port() const override { return port_; }

 private:
  // Runs on a worker thread. Slashes at both ends are dropped, so /meter/ is the meter page, and
  // an empty path gives it too.
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::string_view name = req.path;
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (name.empty()) name = "meter";
    if (name == "data.json") {
      const ViewKind view =
          req.get_param_value("gorunum") == "bolge" ? ViewKind::AREA : ViewKind::LIVE;
      res.status = 200;
      res.set_content(dump_data(data_document(state_(view))), "application/json; charset=utf-8");
      return;
    }
    if (auto html = page_html(name)) {
      res.status = 200;
      res.set_content(std::move(*html), "text/html; charset=utf-8");
      return;
    }
    res.status = 404;
    res.set_content(not_found_html(), "text/html; charset=utf-8");
  }

  StateFn state_;
  LogFn log_;
  Listener srv_;
  int port_ = 0;
  std::jthread thread_;
};

}  // namespace

// Builds the page anew on each call. A name added to PAGES needs a line here too, or its link on
// the not-found page leads nowhere.
std::optional<std::string> page_html(std::string_view name) {
  if (name == "meter") return page(METER_STYLE, METER_SCRIPT, colour_table());
  if (name == "zamanlayici") return page(TIMER_STYLE, TIMER_SCRIPT);
  if (name == "buff") return page(BUFF_STYLE, BUFF_SCRIPT);
  if (name == "ping") return page(PING_STYLE, PING_SCRIPT);
  return std::nullopt;
}

std::string not_found_html() {
  std::string out =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Vantrel</title></head><body>"
      "<ul>";
  for (std::string_view p : PAGES) {
    // Appended rather than "/" + string: g++ 12 warns wrongly (-Wrestrict) on the latter.
    std::string path = "/";
    path += p;
    out += "<li><a href=\"" + html_escape(path) + "\">" + html_escape(path) + "</a></li>";
  }
  out += "</ul></body></html>\n";
  return out;
}

// A state that is not an object becomes an empty one, so the pages still get their texts. Keys
// named i18n or classes in the state are overwritten. Texts are looked up per call, so a changed
// language shows at the next poll.
Json data_document(Json state) {
  if (!state.is_object()) state = Json::object();
  Json texts = Json::object();
  for (std::string_view key : I18N_KEYS) texts[std::string(key)] = t(key);
  Json classes = Json::object();
  for (const ClassInfo& c : CLASSES) classes[std::string(c.key)] = class_name(c.cls);
  state["i18n"] = std::move(texts);
  state["classes"] = std::move(classes);
  return state;
}

std::string dump_data(const Json& doc) {
  // Works on a copy because textify() changes the document. Without the replace handler, bytes
  // that are not valid UTF-8 would make dump() throw.
  Json copy = doc;
  textify(copy);
  return copy.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::unique_ptr<Server> start(StateFn state, int port, LogFn log) {
  if (!log) log = [](std::string_view) {};
    // Connections are served on many threads, and each thread's heap keeps what it freed: with
    // the allocator's sliding threshold a megabyte request line or answer would stay behind in
    // every one of them. Large blocks always map and unmap instead.
#ifndef _WIN32
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  auto srv = std::make_unique<HttpServer>(std::move(state), log);
  if (!srv->bind(port)) {
    log("OBS sunucusu açılamadı (port " + std::to_string(port) + "): " + bind_error(port));
    return nullptr;
  }
  srv->run();
  log("OBS katmanı: http://127.0.0.1:" + std::to_string(srv->port()) + "/meter");
  return srv;
}

}  // namespace vantrel::obs_server
