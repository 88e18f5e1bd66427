#pragma once
// The applied state and what is derived from it once per apply, replaced as a whole: every
// role of the provider reads it through a snapshot, and only an apply (or the rule index
// learning where an app's folder leads now) replaces it.
//
// Its lock is the innermost of the provider's: it is held only to copy or swap the pointer,
// and a role may take it while holding its own.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/model/EngineState.h"
#include "engine/model/RuleIndex.h"

namespace vorlane {

class AppliedRules {
public:
    struct Applied {
        std::shared_ptr<const RuleIndex> rules;  // holds the state itself
        std::string digest;
        std::unordered_map<Uuid, std::string> signatures;
        std::set<Uuid> trackedIDs;  // app rules and the sites' tracked identifiers
        bool placeholderNames = false;  // some site's names are answered with placeholders for every app
        std::unordered_map<Uuid, std::string> bundles;  // each app rule's canonical bundle path
        const EngineState& state() const { return rules->state(); }
    };

    // Starts with the empty state; `digestKey` keys the state digests.
    explicit AppliedRules(std::string digestKey);

    // Each app rule's bundle path as written, and where it leads (RuleBundles.h).
    using Resolved = std::unordered_map<std::string, std::string>;

    // Everything derived from `state`, built without the lock, its bundle paths resolved here
    // (canonicalPath(), with this thread's permissions).
    Applied prepare(EngineState state) const {
        std::string digested = digest(state);
        return prepare(std::move(state), std::move(digested));
    }
    // The same, with the state's digest already at hand (digest() or digestOf()).
    Applied prepare(EngineState state, std::string digest) const;
    // The same, with the bundle paths resolved already (a path missing from `resolved` stands
    // for itself): the daemon's way, which reads no file here.
    Applied prepare(EngineState state, std::string digest, const Resolved& resolved) const;
    // The digest a status carries while the engine routes by `state`.
    std::string digest(const EngineState& state) const { return state.digest(digestKey_); }
    // The same digest, of the state whose canonical JSON is `canonical`.
    std::string digestOf(std::string_view canonical) const { return EngineState::keyedDigest(canonical, digestKey_); }
    // The route's rule signature in `applied`, or absent for no route or an unknown one.
    static std::optional<std::string> signatureOf(const Applied& applied, const std::optional<Uuid>& route);

    std::shared_ptr<const Applied> snapshot() const;
    // Installs `fresh`; the state it replaced.
    std::shared_ptr<const Applied> replace(std::shared_ptr<const Applied> fresh);
    // Installs `rebuilt` unless something replaced `current` meanwhile (which then stands).
    void replaceIf(const std::shared_ptr<const Applied>& current, std::shared_ptr<const Applied> rebuilt);

private:
    // The key of the state digest the status reports: random for each run and only ever in
    // this process's memory, so that the digest tells states apart but gives away no password.
    const std::string digestKey_;
    mutable std::mutex lock_;
    std::shared_ptr<const Applied> applied_;
};

}  // namespace vorlane
