/*
 * Exercises the two-language text layer: the text table, key lookup with placeholder filling,
 * class names, and the formatting of amounts, percentages and durations. The current language is
 * shared state that set_lang changes and the lookups read when they are called, so a test picks a
 * language first and then compares results, and the fixture puts Turkish back afterwards. The
 * table test checks the shape of every row, while the QUOTED rows pin exact wording, so rewording
 * one of those texts means changing both places. One test switches the language from a second
 * thread while the first keeps looking texts up.
 */
#include "shell/i18n.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "shell/i18n_table.hpp"

namespace vantrel {
namespace {

// Every test leaves the process in the start-up language.
class I18n : public ::testing::Test {
 protected:
  // gtest also calls this after an ASSERT has ended a test early, so a failure halfway through an
  // English section can't leak English into the next test. Tests that start with Turkish
  // expectations without calling set_lang depend on it.
  void TearDown() override { set_lang("tr"); }
};

// Returns the names found between braces, without the braces. A set drops order and repeats, so a
// translation may move a placeholder: "%{loss} · {avg}" and "{avg} · {loss}%" both give {avg,
// loss}. Only lowercase letters and underscores count as a name, so something like {2} or {Name}
// goes unnoticed here.
std::set<std::string> placeholders(std::string_view text) {
  // Static so that the pattern is compiled once; the table test calls this function twice for each
  // row.
  static const std::regex re(R"(\{([a-z_]+)\})");
  std::set<std::string> out;
  // sregex_iterator works on std::string iterators and keeps pointing into the string it walks, so
  // the view is copied into a local that outlives the loop.
  std::string s(text);
  // A default-constructed iterator is the end marker. Group 1 of each match is the name inside the
  // braces.
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1].str());
  return out;
}

// Runs first: nothing has switched the language yet.
TEST_F(I18n, StartsInTurkish) { EXPECT_EQ(lang(), "tr"); }

// Compares text_keys() with the raw table row by row, so both must list the same keys in the same
// order.
TEST_F(I18n, TableHasUniqueKeysWithBothTexts) {
  const auto& keys = text_keys();
  // A lower bound, so adding texts needs no edit here, while dropping below 548 fails. ASSERT
  // rather than EXPECT, because front() on an empty list would be undefined.
  ASSERT_GE(keys.size(), 548u);
  // Duplicates collapse in the set, so a repeated key makes it smaller than the list.
  EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size());
  // Fixes the first key; with the row comparison below, it also fixes the first row of the table.
  EXPECT_EQ(keys.front(), "app");

  // regex_match has to cover the whole key, so a leading digit, a capital, a hyphen or a stray
  // space fails.
  const std::regex key_form("[a-z][a-z0-9_]*");
  auto table = i18n_detail::text_table();
  // Must stop the test on a mismatch: the loop is bounded by the table but also indexes keys.
  ASSERT_EQ(table.size(), keys.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& e = table[i];
    // Adds the key to the failure messages of this pass; without it a failure would show the line
    // but not the row.
    SCOPED_TRACE(std::string(e.key));
    EXPECT_EQ(e.key, keys[i]);
    EXPECT_TRUE(std::regex_match(std::string(e.key), key_form));
    EXPECT_TRUE(has_text(e.key));
    EXPECT_FALSE(e.tr.empty());
    EXPECT_FALSE(e.en.empty());
    // Catches a placeholder that is missing or misspelled in one language, which would otherwise
    // show up as literal braces. With {v} on one side and {n} on the other, the sets {v} and {n}
    // differ.
    EXPECT_EQ(placeholders(e.tr), placeholders(e.en));
  }
}

// Callers build these keys from a prefix and a code at run time.
TEST_F(I18n, KeysBuiltAtRunTimeExist) {
  // Nothing ties these names to the table at compile time, so a renamed row would go unnoticed by
  // the compiler. Collecting them first lets a single loop check them all and report each missing
  // one.
  std::vector<std::string> built;
  // The prefix is made a std::string first because two C strings can't be joined with +.
  for (auto id : {"power", "hags", "mouse", "mmcss"}) built.push_back(std::string("pm_tw_") + id);
  for (auto kind : {"game", "pc"}) built.push_back(std::string("pm_restart_") + kind);
  for (auto ev : {"boss_soon", "boss_kill", "record", "death"})
    built.push_back(std::string("nt_ev_") + ev);
  for (auto code : {"client_id", "no_discord", "handshake"})
    built.push_back(std::string("dc_err_") + code);
  for (auto m : {"hps", "dtps"}) built.push_back(std::string("metric_empty_") + m);
  for (auto a : {"lock", "hide", "reset", "card"}) built.push_back(std::string("hk_") + a);
  // Each section needs two texts, for example st_sound and st_sound_sub, so adding a section here
  // means adding two rows to the table.
  for (auto s : {"general", "account", "sound", "keys", "privacy", "notify", "update"}) {
    built.push_back(std::string("st_") + s);
    built.push_back(std::string("st_") + s + "_sub");
  }
  for (auto k : {"gear_attack",      "base_attack",          "min_attack",
                 "max_attack",       "pve_attack",           "boss_attack",
                 "attack_pct",       "weapon_pct",           "damage_pct",
                 "pve_damage_pct",   "boss_damage_pct",      "race_damage_pct",
                 "crit_damage_pct",  "back_damage_pct",      "smite_pct",
                 "perfect_pct",      "crit_chance",          "back_rate",
                 "party_damage_pct", "combat_attack_pct",    "boss_tolerance_pct",
                 "party_smite_pct",  "boss_smite_resist_pct"})
    built.push_back(std::string("sc_") + k);
  for (const auto& key : built) EXPECT_TRUE(has_text(key)) << key;
  // A known prefix isn't enough: has_text looks for the complete key, so a code without its own
  // row is reported as absent. The empty key is absent too.
  EXPECT_FALSE(has_text("dc_err_timeout"));
  EXPECT_FALSE(has_text(""));
}

// One expected row, filled by position: key, Turkish, English. Placeholders are written unfilled
// because the test looks the texts up without values. The percent sign is part of the wording and
// changes sides, as in "%{p}" against "{p}%".
struct Quoted {
  const char* key;
  const char* tr;
  const char* en;
};

// Texts that other code, pages and messages rely on word for word.
const Quoted QUOTED[] = {
    {"area_total_label", "Bölge toplamı · {n} dövüş · {label}",
     "Area total · {n} fights · {label}"},
    {"record_yours", "rekorun {v}", "your best {v}"},
    {"record_new", "▲ yeni rekor · eski {v}", "▲ new record · was {v}"},
    {"detail_stats", "Krit {c}%  ·  Arka {b}%  ·  En yüksek {m}",
     "Crit {c}%  ·  Back {b}%  ·  Max {m}"},
    {"detail_totals", "Toplam {d}  ·  Alınan {t}", "Total {d}  ·  Taken {t}"},
    {"player_n", "Oyuncu #{n}", "Player #{n}"},
    {"target_n", "Hedef #{n}", "Target #{n}"},
    {"m_update", "Yeni sürümü indir ({v})", "Download new version ({v})"},
    {"m_version", "Sürüm {v}", "Version {v}"},
    {"m_update_install", "Güncelle: {v} (tek tık)", "Update to {v} (one click)"},
    {"mk_title", "İşaret #{n} · ne yaptın?", "Mark #{n} · what did you do?"},
    {"mk_saved", "İşaret #{n} kaydedildi: {what}", "Mark #{n} saved: {what}"},
    {"mk_skipped", "İşaret #{n} cevapsız kaydedildi", "Mark #{n} saved without details"},
    {"mk_ready", "Kayıt açık · işaret tuşu: {k}", "Recording · mark key: {k}"},
    {"st_key_saved", "Kaydedildi: {k}", "Saved: {k}"},
    {"st_share_d",
     "Sunucun ({s}) için boss saatlerini paylaşır ve diğer oyuncularınkini alır. Sadece sunucu, "
     "boss ve zaman gider.",
     "Shares and receives boss timers for your server ({s}). Only server, boss and time are sent."},
    {"st_version_d", "Vantrel {v}", "Vantrel {v}"},
    {"st_new", "Yeni: {v}", "New: {v}"},
    {"st_acc_ok", "Hoş geldin, {n}", "Welcome, {n}"},
    {"st_rank_last", "Son gönderim: {r}", "Last submission: {r}"},
    {"st_tg_found", "Sohbet bulundu: {c}", "Chat found: {c}"},
    {"n_card_fail", "Kart oluşturulamadı: {e}", "Could not create card: {e}"},
    {"n_timers_updated", "Boss zamanları güncellendi ({n} boss)",
     "Boss timers updated ({n} bosses)"},
    {"n_new_record", "▲ Yeni rekor: {boss}", "▲ New record: {boss}"},
    {"n_death", "Öldün — son vuran {who} (son 10 sn {v} hasar)",
     "You died — {who} ({v} damage in 10 s)"},
    {"n_locked_ct", "Kilitli: tıklamalar oyuna geçer · açmak için {k}",
     "Locked: clicks pass through · {k} to unlock"},
    {"n_run_done", "{name} bitti: {v}", "{name} done: {v}"},
    {"v_boss_soon", "{name}, {mins} dakika sonra çıkıyor.", "{name} spawns in {mins} minutes."},
    {"v_boss_soon_1", "{name}, 1 dakika sonra çıkıyor.", "{name} spawns in 1 minute."},
    {"v_boss_up", "{name} çıktı.", "{name} has spawned."},
    {"v_new_record", "Yeni rekor! {v} DPS.", "New record! {v} DPS."},
    {"v_buff_ending", "{name} bitiyor", "{name} ending"},
    {"v_event_soon", "{name} {mins} dakika sonra başlıyor.", "{name} starts in {mins} minutes."},
    {"v_run_pb", "Yeni en iyi süre, {name}, {v}", "New personal best, {name}, {v}"},
    {"num_thousand", "{v} bin", "{v} thousand"},
    {"num_million", "{v} milyon", "{v} million"},
    {"lag_event", "{g} sn takılma — {cause}", "{g}s stall — {cause}"},
    {"lag_bandwidth", "Başka bir program internetini kullanıyor ({v} MB/sn)",
     "Another app is using your internet ({v} MB/s)"},
    {"nd_cable", "Kablolu bağlantı ({speed}) — en iyi seçenek",
     "Wired connection ({speed}) — best option"},
    {"nd_wifi", "Wi-Fi (sinyal %{sig}) — mümkünse kablo kullan, Wi-Fi ani takılma yapar",
     "Wi-Fi (signal {sig}%) — use a cable if you can, Wi-Fi causes spikes"},
    {"nd_home", "Modeme kadar: {ms} ms", "To your router: {ms} ms"},
    {"nd_isp", "İnternet sağlayıcına kadar: {ms} ms", "To your ISP: {ms} ms"},
    {"nd_route", "Oyunun giriş noktasına: {ms} ms ({n} atlama)",
     "To the game's entry point: {ms} ms ({n} hops)"},
    {"nd_ping", "Kayıp %{loss} · ortalama {avg} ms · dalgalanma {jit} ms",
     "Loss {loss}% · average {avg} ms · jitter {jit} ms"},
    {"nd_far",
     "Oyun gecikmesi {game} ms: {edge} ms'i senin hattın, kalan {rest} ms oyun sunucusuna olan "
     "mesafe (evden kısaltılamaz)",
     "Game latency {game} ms: {edge} ms is your line, the remaining {rest} ms is the distance to "
     "the game server (can't be shortened from home)"},
    {"nd_bw_now", "Şu an oyun dışı indirme: {v} MB/sn", "Non-game download right now: {v} MB/s"},
    {"a_low_hp", "CAN %{p}", "HP {p}%"},
    {"tg_death", "💀 Öldün — son vuran: {who} · son 10 sn: {v} hasar",
     "💀 You died — killer: {who} · last 10 s: {v} damage"},
    {"tg_record", "🏆 Yeni rekor! {boss}: {v} DPS (eski {old})",
     "🏆 New record! {boss}: {v} DPS (was {old})"},
    {"tg_kill", "⚔️ {boss} öldü · {d} sn · DPS'in {v}",
     "⚔️ {boss} killed · {d} s · your DPS {v}"},
    {"fr_tip", "{g} sn boşta kaldın: bu süre boyunca hasar vermedin",
     "You were idle for {g} s: no damage during that time"},
    {"dw_total", "Son 10 saniyede {v} hasar", "{v} damage in the last 10 seconds"},
    {"dw_killer", "Son vuran: {who}", "Killing blow: {who}"},
    {"dw_maxhp", "Can: {v}", "Max HP: {v}"},
    {"pg_trend", "Son 7 gün: {p}", "Last 7 days: {p}"},
    {"pg_best", "En iyi {v}", "Best {v}"},
    {"pg_tries", "{n} deneme", "{n} attempts"},
    {"nt_sent", "Gönderildi: {who}", "Sent: {who}"},
    {"nt_fail", "Gönderilemedi: {e}", "Failed: {e}"},
    {"ob_ok", "OBS bağlantısı tamam ({i})", "OBS connection OK ({i})"},
    {"mc_count", "{n} kez", "{n}×"},
    {"dl_reset_in", "sıfırlanmaya {t}", "resets in {t}"},
    {"up_new", "Yeni sürüm var: {v} (⚙ menü → Güncelle)",
     "New version available: {v} (⚙ menu → Update)"},
    {"up_downloading", "Güncelleme indiriliyor… %{p}", "Downloading update… {p}%"},
    {"up_failed", "Güncelleme olmadı: {e}", "Update failed: {e}"},
    {"up_auto", "Yeni sürüm {v} kuruluyor; program birazdan kapanıp yeniden açılacak",
     "Installing {v}; the app will restart shortly"},
    {"pt_line", "CP {cp} · Sv {lvl} · {server}", "CP {cp} · Lv {lvl} · {server}"},
    {"pf_cap_none",
     "FPS sınırı yok — {cap} FPS önerilir ({hz} Hz monitör; FreeSync aralığında kalır, kart boşa "
     "ısınmaz)",
     "No FPS cap — {cap} FPS recommended ({hz} Hz monitor; stays in FreeSync range, GPU runs "
     "cooler)"},
    {"pf_cap_ok", "FPS sınırı: {v}", "FPS cap: {v}"},
    {"pf_amd",
     "AMD Software'de: FreeSync AÇIK ve Radeon Anti-Lag AÇIK (giriş gecikmesini düşürür). Oyun FPS "
     "sınırını uygulamazsa 'Frame Rate Target Control' ile {cap} yap.",
     "In AMD Software: FreeSync ON and Radeon Anti-Lag ON (lower input lag). If the game ignores "
     "the FPS cap, set 'Frame Rate Target Control' to {cap}."},
    {"c_prev", "önceki {v}", "was {v}"},
    {"c_record", "Rekor {v}", "Best {v}"},
    {"c_meta", "Süre {d} · Toplam hasar {t} · Parti DPS {p}",
     "Duration {d} · Total damage {t} · Party DPS {p}"},
    {"c_top_skills", "{name} · en çok hasar veren skill'ler", "{name} · top damage skills"},
    {"cr_line_boss", "Sınıf sıralaması: %{p} · bu boss'ta gördüğün {n} {cls} içinde",
     "Class rank: {p}th percentile · among {n} {cls} seen on this boss"},
    {"cr_line_all", "Sınıf sıralaması: %{p} · gördüğün {n} {cls} içinde (tüm boss'lar)",
     "Class rank: {p}th percentile · among {n} {cls} seen (all bosses)"},
    {"rp_chart_sub", "{n} sn kayan ortalama", "{n}s moving average"},
    {"rp_saved", "Rapor kaydedildi: {p}", "Report saved: {p}"},
    {"rp_shared", "Link panoya kopyalandı: {u}", "Link copied to clipboard: {u}"},
    {"rp_share_fail", "Paylaşılamadı: {e}", "Could not share: {e}"},
    {"cd_line", "{u} kez · {m} kaçan · {r} sn hazır", "{u} uses · {m} missed · {r}s ready"},
    {"rn_elapsed", "Geçen süre {t}", "Elapsed {t}"},
    {"rn_deaths", "{n} ölüm", "{n} deaths"},
    {"rn_next", "{n}. boss", "Boss {n}"},
    {"rn_bosses", "{n} boss", "{n} bosses"},
    {"ss_meta", "{d} · {b} boss dövüşü · {r} rekor", "{d} · {b} boss fights · {r} records"},
    {"sc_filled", "{n} değer dolduruldu", "{n} values filled"},
    {"pw_min", "{n} dk", "{n} min"},
    {"pw_stats", "ort {a} ms · en düşük {lo} · en yüksek {hi}", "avg {a} ms · min {lo} · max {hi}"},
    {"pw_stalls", "takılma: {m} senin hattın · {s} sunucu · {q} sessiz",
     "stalls: {m} your line · {s} server · {q} silent"},
    {"pw_ago", "{n} dk önce", "{n} min ago"},
    {"dc_fighting", "{target} · {v} DPS", "{target} · {v} DPS"},
    {"fb_ok", "Gönderildi, teşekkürler! Kayıt no: {id}", "Sent, thanks! Ticket: {id}"},
    {"fb_fail", "Gönderilemedi: {e}", "Could not send: {e}"},
    {"pm_jank", "Son 10 sn'de {n} takılma (grafikte kırmızı)",
     "{n} stutters in the last 10 s (red in the graph)"},
    {"pm_temp_ok", "{n} dosya silindi ({mb} MB).", "{n} files deleted ({mb} MB)."},
    {"st_searching", "Oyun aranıyor…", "Looking for the game…"},
    {"st_no_game", "Oyun bulunamadı (AION2 açık mı?)", "Game not found (is AION2 running?)"},
    {"st_admin", "Yönetici olarak çalıştırılmalı", "Must run as administrator"},
    {"st_no_packets", "Oyundan paket gelmiyor (güvenlik duvarı?)",
     "No packets from the game (firewall?)"},
    {"st_listening", "Dinleniyor", "Listening"},
    {"st_replay", "Kayıt oynatılıyor", "Replaying"},
    {"st_replay_done", "Kayıt bitti", "Replay finished"},
    {"total", "toplam", "total"},
    {"badge_killed", "ÖLDÜ", "KILLED"},
    {"state_idle", "bekliyor", "idle"},
    {"o_new_record", "▲ YENİ REKOR", "▲ NEW RECORD"},
    {"v_low_hp", "Canın düşük!", "Low health!"},
    {"a_under_attack", "Saldırı altındasın!", "You're under attack!"},
    {"hk_card", "sonuç kartı", "result card"},
    {"n_locked_ct_nokey", "Kilitli", "Locked"},
    {"nd_on", "AÇIK", "ON"},
    {"nd_off", "KAPALI", "OFF"},
    {"dc_err_client_id", "Uygulama kimliği sadece rakamlardan oluşur",
     "The Application ID is digits only"},
    {"dc_err_no_discord", "Discord uygulaması açık değil", "The Discord app is not running"},
    {"dc_err_handshake", "Discord kimliği kabul etmedi", "Discord rejected the ID"},
    {"pf_close_game",
     "Önce oyunu kapat: oyun açıkken ayar dosyasına yazılamaz (oyun kapanırken üzerine yazar)",
     "Close the game first: it overwrites its settings file when it exits"},
    {"pm_on", "Uygulandı; eski değer yedeklendi.", "Applied; old value backed up."},
    {"pm_off", "Eski haline döndü.", "Restored."},
    {"sc_crit_chance", "Kritik oranı %", "Crit chance %"},
    {"sc_smite_pct", "Darbe (smite) %", "Smite %"},
    {"nt_test_msg", "✅ Vantrel bildirim testi", "✅ Vantrel notification test"},
    {"m_close", "Kapat", "Quit"},
    {"fps_ping", "PİNG", "PING"},
    {"nt_tg", "Telegram", "Telegram"},
};

// Looks each row up once per language. The language has to be set before each call to t, since the
// same key yields either text depending on the language at that moment. EXPECT keeps the loop
// going, so one run lists all the rows that differ.
TEST_F(I18n, QuotedTextsInBothLanguages) {
  for (const Quoted& q : QUOTED) {
    SCOPED_TRACE(q.key);
    set_lang("tr");
    EXPECT_EQ(t(q.key), q.tr);
    set_lang("en");
    EXPECT_EQ(t(q.key), q.en);
  }
}

// Filling is a single pass over the text. In the {t} case below, d inserts the characters "{t}"
// and they stay, although t has the value 9; replacing one name after another over the whole
// string could turn them into 9 as well. The first half relies on Turkish being the current
// language.
TEST_F(I18n, LookupAndPlaceholders) {
  // An unknown key comes back as its own name instead of an empty string or an error, so a missing
  // text stays visible on screen. Passing values makes no difference, as the name holds no braces.
  EXPECT_EQ(t("no_such_key"), "no_such_key");
  EXPECT_EQ(t("no_such_key", {{"v", "1"}}), "no_such_key");
  EXPECT_EQ(t("player_n", {{"n", "7"}}), "Oyuncu #7");
  // Without values the text is returned raw, braces included.
  EXPECT_EQ(t("record_yours"), "rekorun {v}");
  // Unused names are ignored; a placeholder without a value stays as written.
  EXPECT_EQ(t("record_yours", {{"x", "1"}, {"v", "12.5K"}}), "rekorun 12.5K");
  EXPECT_EQ(t("detail_totals", {{"d", "5"}}), "Toplam 5  ·  Alınan {t}");
  // Values are inserted as they are and never expanded again.
  EXPECT_EQ(t("detail_totals", {{"d", "{t}"}, {"t", "9"}}), "Toplam {t}  ·  Alınan 9");
  // An empty value still counts as a value: the placeholder disappears and the space before it
  // remains.
  EXPECT_EQ(t("n_card_fail", {{"e", ""}}), "Kart oluşturulamadı: ");

  set_lang("en");
  EXPECT_EQ(t("player_n", {{"n", "7"}}), "Player #7");
  EXPECT_EQ(t("record_yours"), "your best {v}");
  EXPECT_EQ(t("v_boss_soon", {{"name", "Kromede"}, {"mins", "5"}}), "Kromede spawns in 5 minutes.");
  // The caller passes the bare number; the text places the sign, giving "%62" in Turkish and "62%"
  // in English.
  EXPECT_EQ(t("nd_wifi", {{"sig", "62"}}),
            "Wi-Fi (signal 62%) — use a cable if you can, Wi-Fi causes spikes");
}

// The order of the list is part of what is checked: Turkish first, then English, each named in its
// own language.
TEST_F(I18n, LanguageTable) {
  const auto& langs = languages();
  // Stops here if the size is wrong, because the next two lines index the list.
  ASSERT_EQ(langs.size(), 2u);
  // The outer parentheses are needed: the preprocessor would otherwise split the macro arguments
  // at the commas inside the angle brackets and braces.
  EXPECT_EQ(langs[0], (std::pair<std::string_view, std::string_view>{"tr", "Türkçe"}));
  EXPECT_EQ(langs[1], (std::pair<std::string_view, std::string_view>{"en", "English"}));

  // English is chosen before the bad codes so that a fallback to the start-up language would be
  // noticed; from Turkish, "ignored" and "reset" would look the same.
  set_lang("en");
  EXPECT_EQ(lang(), "en");
  // Codes must match exactly, with no case folding or trimming, and a code that doesn't match
  // leaves the current language as it was.
  for (auto bad : {"de", "", "EN", "en "}) {
    set_lang(bad);
    EXPECT_EQ(lang(), "en") << '"' << bad << '"';
  }
  set_lang("tr");
  EXPECT_EQ(lang(), "tr");
}

// The hub thread builds texts while the interface thread switches the language.
TEST_F(I18n, LookupsDuringLanguageSwitchSeeOneLanguage) {
  std::atomic<bool> stop{false};
  // Flips the language without pause until told to stop, starting with Turkish at i = 0 and using
  // English for odd i.
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) set_lang(i % 2 ? "en" : "tr");
  });
  // Counted rather than checked inside the loop, so a fault gives one failure with a total instead
  // of thousands. Only this thread touches it, so a plain int is enough.
  int bad = 0;
  for (int i = 0; i < 20000; ++i) {
    // Takes one finished text per pass. Either language is fine, since the switch can land before
    // or after the lookup; a mixture or a damaged text is not.
    std::string s = t("target_n", {{"n", "3"}});
    if (s != "Hedef #3" && s != "Target #3") ++bad;
  }
  // The flag has to be set before join, or join would wait forever. The join has to come before
  // the test returns: the writer holds a reference to the local flag, destroying a joinable thread
  // ends the process, and a writer still running could undo the language that TearDown restores.
  stop = true;
  writer.join();
  EXPECT_EQ(bad, 0);
}

// Goes from key to class to display name. Keys are the English names in both languages and are
// case sensitive, so "cleric" is as unknown as "?" or an empty key, and all three end in an empty
// name rather than an error.
TEST_F(I18n, ClassNames) {
  struct Case {
    const char* cls;
    const char* tr;
    const char* en;
  };
  const Case cases[] = {
      {"Gladiator", "Gladyatör", "Gladiator"},
      {"Templar", "Templar", "Templar"},
      {"Assassin", "Suikastçı", "Assassin"},
      {"Ranger", "Okçu", "Ranger"},
      {"Sorcerer", "Büyücü", "Sorcerer"},
      {"Spiritmaster", "Ruh Ustası", "Spiritmaster"},
      {"Cleric", "Rahip", "Cleric"},
      {"Chanter", "Ozan", "Chanter"},
      {"?", "", ""},
      {"", "", ""},
      {"cleric", "", ""},
  };
  for (const Case& c : cases) {
    set_lang("tr");
    EXPECT_EQ(class_name(class_from_key(c.cls)), c.tr) << c.cls;
    set_lang("en");
    EXPECT_EQ(class_name(class_from_key(c.cls)), c.en) << c.cls;
  }
}

// The raw value picks the form before any rounding: grouped digits below 10000, then K with one
// decimal, M from a million and G from a billion with two. That is why 999999 gives 1000.0K and
// not 1.00M. Only the group separator follows the language; the decimal point is "." in both, so
// in Turkish "9.876" is a whole number while "10.2K" holds a fraction.
TEST_F(I18n, FormatsAmounts) {
  struct Case {
    double n;
    const char* tr;
    const char* en;
  };
  // The rows sit on both sides of each threshold. For 10250, 10250 / 1000 = 10.25 is an exact tie
  // and becomes 10.2. A value that rounds to zero from below, such as -0.4, loses its sign.
  const Case cases[] = {
      {0, "0", "0"},
      {999, "999", "999"},
      {1234, "1.234", "1,234"},
      {9876, "9.876", "9,876"},
      {0.5, "0", "0"},  // halves go to the even neighbour
      {1.5, "2", "2"},
      {2.5, "2", "2"},
      {9999.4, "9.999", "9,999"},
      {9999.5, "10.000", "10,000"},  // below 10000 before rounding: grouped, not K
      {10000, "10.0K", "10.0K"},
      {10250, "10.2K", "10.2K"},  // an exact tie in one decimal goes to even too
      {48200, "48.2K", "48.2K"},
      {999999, "1000.0K", "1000.0K"},
      {1000000, "1.00M", "1.00M"},
      {2350000, "2.35M", "2.35M"},
      {999999999, "1000.00M", "1000.00M"},
      {1e9, "1.00G", "1.00G"},
      {1.5e9, "1.50G", "1.50G"},
      {-0.4, "0", "0"},
      {-1234.5, "-1.234", "-1,234"},
      {-20000, "-20.000", "-20,000"},  // negatives never take a suffix
      {-1e12, "-1.000.000.000.000", "-1,000,000,000,000"},
  };
  for (const Case& c : cases) {
    set_lang("tr");
    EXPECT_EQ(fmt_num(c.n), c.tr) << c.n;
    set_lang("en");
    EXPECT_EQ(fmt_num(c.n), c.en) << c.n;
  }
}

// fmt_pct rounds a number and adds the sign; with_pct adds the sign to a number that is already
// text. Both put it in front in Turkish and behind in English.
TEST_F(I18n, PercentSignFollowsTheLanguage) {
  struct Case {
    double v;
    // Digits after the point, filled up with zeros: 7 with 2 decimals becomes 7.00.
    int decimals;
    const char* tr;
    const char* en;
  };
  // The tie rows use 38.5, 39.5 and 0.25 because a double holds them exactly; a value like 0.15 is
  // stored slightly off and would not test a tie.
  const Case cases[] = {
      {23, 0, "%23", "23%"},
      {15.5, 1, "%15.5", "15.5%"},  // "." as the decimal point in both
                                    // languages
      {38.5, 0, "%38", "38%"},      // halves go to the even neighbour
      {39.5, 0, "%40", "40%"},
      {0.25, 1, "%0.2", "0.2%"},
      {100, 0, "%100", "100%"},
      {-0.04, 1, "%0.0", "0.0%"},  // no negative zero
      {7, 2, "%7.00", "7.00%"},
  };
  for (const Case& c : cases) {
    set_lang("tr");
    EXPECT_EQ(fmt_pct(c.v, c.decimals), c.tr) << c.v;
    set_lang("en");
    EXPECT_EQ(fmt_pct(c.v, c.decimals), c.en) << c.v;
  }
  // A number padded for a column keeps its padding; the sign goes on the outside.
  set_lang("tr");
  // The padding space ends up between sign and digits in Turkish and stays in front of the digits
  // in English.
  EXPECT_EQ(with_pct(" 9.8"), "% 9.8");
  set_lang("en");
  EXPECT_EQ(with_pct(" 9.8"), " 9.8%");
}

// Hours appear from 3600 seconds on, and minutes then get two digits: 3725 = 1 * 3600 + 2 * 60 + 5
// gives 1:02:05. Hours don't roll over into days, so 90000 gives 25:00:00.
TEST_F(I18n, FormatsDurations) {
  struct Case {
    double s;
    const char* text;
  };
  // Negative and NaN inputs both read as 0:00. NaN needs its own row because it compares false
  // with everything, so a plain "less than zero" test would let it through to an integer
  // conversion that is undefined for it.
  const Case cases[] = {
      {0, "0:00"},        {7, "0:07"},
      {59.9, "0:59"},  // cut, not rounded
      {60, "1:00"},       {750, "12:30"},
      {3599.99, "59:59"}, {3600, "1:00:00"},
      {3725, "1:02:05"},  {90000, "25:00:00"},
      {-5, "0:00"},       {std::numeric_limits<double>::quiet_NaN(), "0:00"},
  };
  // Durations have one expected text because they don't depend on the language; running the rows
  // under both codes proves that, and the message names the code that failed.
  for (const char* code : {"tr", "en"}) {
    set_lang(code);
    for (const Case& c : cases) EXPECT_EQ(fmt_time(c.s), c.text) << c.s << ' ' << code;
  }
}

}  // namespace
}  // namespace vantrel
