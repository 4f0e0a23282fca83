/*
 * Recounts a manifest's billed lines from its batches and stops at the first line that does not
 * hold. For a line, batch contributions are gathered into cells of one hour and approval, excluded
 * cells are dropped, and one tier wins each remaining cell. The winners are summed into approval
 * and tier groups, which are compared with the line's evidence, then its quantity, then its
 * amount. Lines that are partial or not recounted still reach the result, with a note.
 */
#include "evidence/lines.h"

#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "evidence/times.h"
#include "platform/quote.h"

namespace evidence {

namespace {

// On overflow the builtin still stores the wrapped sum in `acc`, so after false the total is
// unusable and callers must give up on the line.
bool checkedAdd(std::int64_t& acc, std::int64_t v) { return !__builtin_add_overflow(acc, v, &acc); }

// The displayed sums of a line's own entries: figures from the manifest that
// are printed, never compared, so they wrap (defined, two's complement).
std::int64_t wrappingAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::unexpected<platform::Error> overflow(const Line& line) {
  return Fail(kRecountMismatch, "line {} ({}): the figures overflow 64-bit arithmetic", line.AccrualID, line.SourceRef);
}

// Cells of one line, ordered by hour and then by approval in byte order.
using CellOrder = std::pair<platform::Instant, std::string>;
using TierPlays = std::map<std::string, std::int64_t>;

}  // namespace

namespace internal {

// The product is divided by a million and rounded to the nearest tiyn, a half going up for
// non-negative figures: 2500 at 200 gives 500000, plus 500000 is 1000000, so 1. Adding the half
// can itself overflow, hence the second check.
std::optional<std::int64_t> amountTiyn(std::int64_t quantityM, std::int64_t tariffTiyn) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(quantityM, tariffTiyn, &product)) return std::nullopt;
  if (__builtin_add_overflow(product, 500000, &product)) return std::nullopt;
  return product / 1000000;
}

// More plays win, then the lower rank, then the name in byte order. The last step settles equal
// ranks, so the winner does not depend on the order in which tiers are visited.
bool tierBefore(std::string_view a, std::int64_t aPlays, std::string_view b, std::int64_t bPlays) {
  if (aPlays != bPlays) return aPlays > bPlays;
  const int ra = TierRank(a), rb = TierRank(b);
  if (ra != rb) return ra < rb;
  return a < b;
}

// An exclusion with an empty approval covers the whole structure.
bool excluded(const Manifest& manifest, const platform::Instant& created, const Line& line, const CellKey& cell) {
  for (const Exclusion& x : manifest.Exclusions) {
    if (x.Structure != line.Structure) continue;
    if (!x.Approval.empty() && x.Approval != cell.approval) continue;
    const std::optional<platform::Instant> made = creationInstant(x.CreatedAt);
    const std::optional<platform::Instant> from = hourText(x.From);
    const std::optional<platform::Instant> to = hourText(x.To);
    if (!made || !from || !to) continue;
    // An exclusion made after the line was created does not count, so a later one cannot change
    // the recount of an earlier line.
    if (*made > created) continue;
    // The range is half open: from 10:00 to 12:00 drops the cells of 10:00 and 11:00 and keeps
    // 12:00.
    if (cell.hour >= *from && cell.hour < *to) return true;
  }
  return false;
}

}  // namespace internal

platform::Status checkLines(const Manifest& manifest, Result& result) {
  const std::set<std::string> billable(manifest.BillableTiers.begin(), manifest.BillableTiers.end());
  std::unordered_map<std::string, std::vector<const Batch*>> batchesOf;
  // Other tiers are left out here, before a cell's winner is chosen, so a tier that is not
  // billable cannot take a cell from one that is. The pointers refer into `manifest`.
  for (const Batch& b : manifest.Batches)
    if (billable.contains(b.Tier)) batchesOf[b.Structure].push_back(&b);
  std::unordered_map<std::string, std::string> formatOf;
  for (const Structure& s : manifest.Structures) formatOf[s.Code] = s.Format;
  std::unordered_map<std::string, const Model*> models;
  for (const Model& m : manifest.Models) models[m.Code] = &m;

  for (const Line& line : manifest.Lines) {
    LineResult lr{line.AccrualID, line.SourceRef, 0, 0, line.AmountTiyn, ""};
    for (const Evidence& e : line.Evidence) {
      lr.Plays = wrappingAdd(lr.Plays, e.Plays);
      lr.UnitsM = wrappingAdd(lr.UnitsM, e.UnitsM);
    }

    // Decided before the model and creation time are looked up, so these lines pass without
    // either. The note is formatted before `lr` is moved away.
    if (line.Kind != "impression" || line.TrueUp) {
      lr.Note = kTrueUpNote;
      result.Partial.push_back(fmt::format("line {} ({}): {}", line.AccrualID, line.SourceRef, lr.Note));
      result.Lines.push_back(std::move(lr));
      continue;
    }

    const auto model = models.find(line.Model);
    if (model == models.end())
      return Fail(kBadManifest, "line {} names the model {}, which the manifest does not hold", line.AccrualID,
                  platform::Quote(line.Model));
    const std::optional<platform::Instant> created = creationInstant(line.CreatedAt);
    if (!created) return Fail(kBadManifest, "line {}: bad created_at", line.AccrualID);

    // The span from the earliest first hour to the latest last hour over all the evidence, both
    // ends included. Without evidence there is no window, no contribution counts, and a line that
    // is not partial must then have zero quantity and amount.
    std::optional<std::pair<platform::Instant, platform::Instant>> window;
    for (const Evidence& e : line.Evidence) {
      const std::optional<platform::Instant> first = hourText(e.FirstHour);
      const std::optional<platform::Instant> last = hourText(e.LastHour);
      if (!first || !last) return Fail(kBadManifest, "line {}: bad evidence hour", line.AccrualID);
      if (!window) {
        window.emplace(*first, *last);
      } else {
        window->first = std::min(window->first, *first);
        window->second = std::max(window->second, *last);
      }
    }

    std::map<CellOrder, TierPlays> cells;
    if (const auto it = batchesOf.find(line.Structure); it != batchesOf.end()) {
      for (const Batch* b : it->second) {
        const std::optional<platform::Instant> received = receiptTime(b->ReceivedAt);
        // Only batches received by the moment the line was created count, that moment included.
        if (!received || *received > *created) continue;
        for (const Contribution& c : b->Contrib) {
          const std::optional<platform::Instant> hour = hourText(c.Hour);
          // Checked before the window, so an unreadable hour fails the line even where the
          // contribution might have fallen outside it.
          if (!hour) return Fail(kBadManifest, "batch {}: bad hour {}", b->ID, platform::Quote(c.Hour));
          if (!window || *hour < window->first || *hour > window->second) continue;
          if (!checkedAdd(cells[{*hour, c.Approval}][b->Tier], c.Plays)) return overflow(line);
        }
      }
    }

    const auto format = formatOf.find(line.Structure);
    const std::int64_t unit = model->second->Milli(format == formatOf.end() ? std::string_view() : format->second);

    std::map<std::pair<std::string, std::string>, Evidence> groups;
    for (const auto& [key, tiers] : cells) {
      const CellKey cell{line.Structure, key.second, key.first};
      if (internal::excluded(manifest, *created, line, cell)) continue;
      // One tier takes the whole cell and the plays of the others are dropped, not added: with 40
      // plays on one tier and 25 on another, the cell counts 40. If the winner has no positive
      // plays, no other tier has either.
      const std::pair<const std::string, std::int64_t>* chosen = nullptr;
      for (const auto& entry : tiers)
        if (chosen == nullptr || internal::tierBefore(entry.first, entry.second, chosen->first, chosen->second))
          chosen = &entry;
      if (chosen == nullptr || chosen->second <= 0) continue;
      const std::string hour = formatHour(cell.hour);
      auto [g, fresh] = groups.try_emplace({cell.approval, chosen->first});
      Evidence& e = g->second;
      // Cells are visited in ascending hour order, so the first one to open a group fixes its
      // first hour and only the last hour moves later.
      if (fresh) e = Evidence{cell.approval, chosen->first, 0, 0, hour, hour};
      std::int64_t units = 0;
      if (__builtin_mul_overflow(unit, chosen->second, &units)) return overflow(line);
      if (!checkedAdd(e.Plays, chosen->second) || !checkedAdd(e.UnitsM, units)) return overflow(line);
      // Compares text, so it relies on `formatHour` giving strings that sort in time order.
      if (hour > e.LastHour) e.LastHour = hour;
    }

    std::int64_t quantity = 0, plays = 0;
    for (const auto& [key, e] : groups)
      if (!checkedAdd(quantity, e.UnitsM) || !checkedAdd(plays, e.Plays)) return overflow(line);

    // A partial line is held only to an upper limit on plays: with 100 billed, a recount of 80
    // passes with the note and 120 fails. Quantity and amount are not compared. The recount above
    // has already run, so a bad hour or an overflow still fails the line.
    if (!line.Partial.empty()) {
      lr.Note = line.Partial;
      result.Partial.push_back(fmt::format("line {} ({}): {}", line.AccrualID, line.SourceRef, line.Partial));
      if (lr.Plays < plays) {
        // The listed plays of a partial line are compared as the figure shown.
        return Fail(kRecountMismatch, "line {} ({}): the pack recounts {} plays, more than the {} billed",
                    line.AccrualID, line.SourceRef, plays, lr.Plays);
      }
      result.Lines.push_back(std::move(lr));
      continue;
    }

    if (groups.size() != line.Evidence.size())
      return Fail(kRecountMismatch, "line {} ({}): the batches give {} approval/tier group(s), the line has {}",
                  line.AccrualID, line.SourceRef, groups.size(), line.Evidence.size());
    // Hours are compared as text, so the listed ones must be spelled exactly as `formatHour`
    // writes them.
    for (const Evidence& listed : line.Evidence) {
      const auto g = groups.find({listed.Approval, listed.Tier});
      if (g == groups.end() || g->second.Plays != listed.Plays || g->second.UnitsM != listed.UnitsM ||
          g->second.FirstHour != listed.FirstHour || g->second.LastHour != listed.LastHour)
        return Fail(kRecountMismatch,
                    "line {} ({}): the batches do not give the evidence of {} on tier {} ({} plays listed)",
                    line.AccrualID, line.SourceRef, listed.Approval, listed.Tier, listed.Plays);
    }
    if (quantity != line.QuantityM)
      return Fail(kRecountMismatch, "line {} ({}): {} thousandths of a unit recomputed, the line has {}",
                  line.AccrualID, line.SourceRef, quantity, line.QuantityM);
    // Rounded once, on the line's total. Two groups of 400 at a tariff of 1000 give 800000, which
    // rounds to 1, while rounding each group's 400000 alone would give 0 and 0.
    const std::optional<std::int64_t> amount = internal::amountTiyn(quantity, line.TariffTiyn);
    if (!amount) return overflow(line);
    if (*amount != line.AmountTiyn)
      return Fail(kRecountMismatch, "line {} ({}): {} tiyn recomputed at the tariff, the line has {}", line.AccrualID,
                  line.SourceRef, *amount, line.AmountTiyn);
    result.Lines.push_back(std::move(lr));
  }
  return {};
}

}  // namespace evidence
