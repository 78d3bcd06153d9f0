// The hub's report and card services for the windows.

#include "hub/app.hpp"
#include "outputs/session_card.hpp"
#include "shell/i18n.hpp"

namespace vantrel {

// A null fight means the live one. With none either, the result carries only the message text and
// no page is written.
report_page::Written Hub::export_report(std::shared_ptr<const Fight> fight, bool open_it) {
  if (!fight) fight = meter_.live_fight();
  if (!fight) return {{}, t("rp_none")};
  return report_page::export_page(report_page::gather(meter_, analysis_, *fight, now()),
                                  report_dir(), open_it);
}

cards::Made Hub::make_card(const std::optional<FightSnapshot>& snapshot) {
  cards::BrowserEnv env;
  env.log = log_;
  return cards::render(snapshot, card_dir(), card_record(snapshot), true, env);
}

// Turns record_info into the card's form. A best of 40,000 that this fight beats gives {true,
// 40000, 0}, the value to compare with; one that still stands gives {false, none, 40000}. Without
// a best the card gets no record at all.
std::optional<cards::CardRecord> Hub::card_record(
    const std::optional<FightSnapshot>& snapshot) const {
  const std::optional<RecordInfo> info = record_info(snapshot);
  if (!info) return std::nullopt;
  if (info->live_new) return cards::CardRecord{true, info->best, 0};
  return cards::CardRecord{false, std::nullopt, info->best};
}

report_page::Shared Hub::share_report(std::shared_ptr<const Fight> fight,
                                      CredentialProtector& protector) {
  if (!fight) fight = meter_.live_fight();
  if (!fight) return {{}, t("rp_none")};
  // The upload's own time, also while a recording is replayed.
  return report_page::share(report_page::gather(meter_, analysis_, *fight, now()), report_dir(),
                            root_, protector, clock_->wall());
}

// Takes two times: the view is computed at the hub's now(), while the card itself gets the wall
// clock, as share_report does for its upload.
cards::Made Hub::session_card() {
  cards::BrowserEnv env;
  env.log = log_;
  return session_card::render(session_.view(now(), runs_.session()), my_char(), card_dir(),
                              clock_->wall(), true, env);
}

}  // namespace vantrel
