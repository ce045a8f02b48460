// The rules the three installer controllers share over their own listing types:
// awaiting an outcome from a work, the counts over the listings, selecting by status and
// ticking with the overwrite confirmation. Private to this library.
#pragma once

#include "tarrow/manager/platform/AwaitFuture.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarrow::manager::controller_support {

// Awaits the outcome of an install or uninstall work; a work that produced nothing
// counts as `fallback`.
template <class Outcome>
void awaitOutcome(QObject* context, QFuture<Outcome> future, std::function<Outcome()> fallback,
                  std::function<void(Outcome)> then) {
  awaitFuture<Outcome>(context, std::move(future),
                       [fallback = std::move(fallback), then = std::move(then)](std::optional<Outcome> outcome) {
                         then(outcome ? std::move(*outcome) : fallback());
                       });
}

template <class Listing, class Predicate>
int countListings(const std::vector<Listing>& listings, Predicate predicate) {
  return static_cast<int>(std::count_if(listings.begin(), listings.end(), predicate));
}

template <class Listing, class Status>
int countWithStatus(const std::vector<Listing>& listings, Status status) {
  return countListings(listings, [&](const Listing& listing) { return listing.status == status; });
}

// Selected names that are not listed do not count.
template <class Listing>
int countSelected(const std::vector<Listing>& listings, const std::set<std::string>& selected) {
  return countListings(listings, [&](const Listing& listing) { return selected.count(listing.versionName) != 0; });
}

template <class Listing, class Predicate>
void selectWhere(std::set<std::string>& selected, const std::vector<Listing>& listings, Predicate predicate) {
  selected.clear();
  for (const auto& listing : listings) {
    if (predicate(listing)) selected.insert(listing.versionName);
  }
}

// Ticking and unticking with the overwrite confirmation: ticking an unrecognized version
// that is not yet selected only makes it pending. Returns false when no listing has the
// name (nothing changes then).
template <class Listing, class Status>
bool toggleWithConfirmation(const std::vector<Listing>& listings, std::set<std::string>& selected,
                            std::optional<QString>& pending, const std::string& versionName, bool isOn,
                            Status unrecognized) {
  auto listing = std::find_if(listings.begin(), listings.end(),
                              [&](const auto& item) { return item.versionName == versionName; });
  if (listing == listings.end()) return false;
  QString name = QString::fromStdString(versionName);
  if (!isOn) {
    selected.erase(versionName);
    if (pending == name) pending.reset();
  } else if (listing->status == unrecognized && selected.count(versionName) == 0) {
    pending = name;
  } else {
    selected.insert(versionName);
  }
  return true;
}

}  // namespace tarrow::manager::controller_support
