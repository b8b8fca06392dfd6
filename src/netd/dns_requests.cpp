// The requests that change which DNS servers a link uses, through systemd-resolved or, where none
// runs, the resolver file, and how those changes are given back.
#include "netd/broker.h"
#include "netd/dns_worker.h"
#include "netd/link_facts.h"
#include "netd/request_helpers.h"
#include "netd/resolv_conf_file.h"
#include "netd/resolved_dns.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace vantor::netd {

using namespace requests;

Reply Broker::setDns(ConnectionId id, Connection& c, const Request& r) {
    if (r.servers.empty() || r.servers.size() > MaxDnsServers ||
        !std::all_of(r.servers.begin(), r.servers.end(), isUnicast))
        return status(Status::Invalid, "one to eight unicast IPv4 servers");
    if (r.interfaceIndex <= 0 || interfaceName(r.interfaceIndex).empty())
        return status(Status::Invalid, "no interface has that index");
    const auto ownTun = c.tuns.find(r.interfaceIndex);
    const bool tunnel =
        ownTun != c.tuns.end() && ownTun->second.name == interfaceName(ownTun->first);
    // A caller's DNS goes on its own tunnel, or on the adapter of the default route for the time
    // of its connection (the servers the user chose for the local network): never on another
    // link, whose servers are someone else's to choose.
    if (!tunnel && (r.interfaceIndex != defaultRouteLink() || heldByOther(c, r.interfaceIndex)))
        return status(Status::NotYours,
                      "DNS servers only for a TUN interface of this connection or the adapter of "
                      "the default route");
    if (dnsHeldByOther(c, r.interfaceIndex))
        return status(Status::NotYours, "another connection holds that link");
    if (!c.dnsLinks.contains(r.interfaceIndex) &&
        c.dnsLinks.size() >= limits_.dnsLinksPerConnection)
        return status(Status::Exhausted);
    const auto wanted = dnsWanted_.find(r.interfaceIndex);
    const bool inFile = wanted != dnsWanted_.end() && wanted->second.inFile;
    // The same servers again: the link has them already, and nothing is asked of anyone.
    if (wanted != dnsWanted_.end() && c.dnsLinks.contains(r.interfaceIndex) &&
        wanted->second.applied && wanted->second.servers == r.servers &&
        wanted->second.tunnel == tunnel)
        return {};
    if (inFile || !dns_.available()) {
        // Without resolved only the tunnel's servers have a place: the one resolver file.
        if (tunnel && resolvConf_)
            return setResolvConf(c, r);
        return status(Status::Unavailable);
    }
    // All of the request's calls to resolved within its budget, from now.
    const auto deadline = std::chrono::steady_clock::now() + DnsWorker::JobBudget;
    // One journal entry per link, whatever the number of calls: the first one records it.
    if (c.dnsLinks.contains(r.interfaceIndex))
        return applyDns(id, r, tunnel, deadline);
    if (tunnel) {
        // Our own tunnel answers every name, and has nothing of anyone else's to give back.
        if (std::string error = record(JournalEntry::ofDns(r.interfaceIndex)); !error.empty())
            return failed(error);
        c.dnsLinks.insert(r.interfaceIndex);
        return applyDns(id, r, tunnel, deadline);
    }
    // An adapter keeps its routing of names as it is, and gets back exactly what it had: read
    // first, and recorded before anything changes.
    auto saved = std::make_shared<ResolvedDns::LinkDns>();
    const int link = r.interfaceIndex;
    worker_.post(
        [saved, link](ResolvedDns& dns) { return dns.readLink(link, *saved); },
        [this, id, r, saved, deadline](const std::string& error) {
            const auto found = connections_.find(id);
            if (found == connections_.end())
                return; // gone meanwhile: nothing was changed
            Connection& now = found->second;
            if (!error.empty())
                return replyLater(id, r.id,
                                  failed("the adapter's DNS settings cannot be read: " + error));
            if (dnsHeldByOther(now, r.interfaceIndex))
                return replyLater(id, r.id,
                                  status(Status::NotYours, "another connection holds that link"));
            if (!now.dnsLinks.contains(r.interfaceIndex)) {
                if (std::string failure = record(JournalEntry::ofDns(r.interfaceIndex, *saved));
                    !failure.empty())
                    return replyLater(id, r.id, failed(failure));
                now.dnsLinks.insert(r.interfaceIndex);
            }
            applyDns(id, r, false, deadline);
            deferred_ = false; // answered by applyDns's own completion
        },
        deadline);
    return deferred();
}

Reply Broker::applyDns(ConnectionId id, const Request& r, bool tunnel,
                       std::chrono::steady_clock::time_point deadline) {
    const std::uint64_t order = ++dnsOrder_;
    dnsWanted_[r.interfaceIndex] = DnsWanted{r.servers, tunnel, false, order};
    const int link = r.interfaceIndex;
    const std::vector<Ipv4> servers = r.servers;
    worker_.post(
        [link, servers, tunnel](ResolvedDns& dns) { return dns.setLinkDns(link, servers, tunnel); },
        [this, id, link, order, requestId = r.id](const std::string& error) {
            const auto found = connections_.find(id);
            if (found == connections_.end())
                return; // gone meanwhile: its changes are being undone after this one
            const auto wanted = dnsWanted_.find(link);
            if (error.empty() && wanted != dnsWanted_.end() && wanted->second.order == order)
                wanted->second.applied = true;
            if (error.empty())
                log(found->second.peer, "DNS servers of " + interfaceName(link) + " set");
            // A failure stays recorded: reverted with the connection.
            replyLater(id, requestId, error.empty() ? Reply{} : failed(error));
        },
        deadline);
    return deferred();
}

Reply Broker::deferred() {
    deferred_ = true;
    return {};
}

void Broker::replyLater(ConnectionId id, std::uint32_t requestId, Reply answer) {
    answer.id = requestId;
    const auto found = connections_.find(id);
    if (found != connections_.end() && answer.status != Status::Ok)
        log(found->second.peer, std::string("refused: ") + statusName(answer.status) +
                                    (answer.text.empty() ? "" : " (" + answer.text + ")"));
    if (deliver_)
        deliver_(id, answer);
}

Reply Broker::revertDns(ConnectionId id, Connection& c, const Request& r) {
    const int index = r.interfaceIndex;
    if (!c.dnsLinks.contains(index))
        return status(Status::NotYours, "this connection changed no DNS servers of that link");
    c.dnsLinks.erase(index);
    // Undone at once (the resolver file, a link already gone), or once resolved has done it.
    auto later = std::make_shared<bool>(false);
    auto done = std::make_shared<bool>(false);
    undoDns(index, false, [this, id, requestId = r.id, later, done] {
        if (*later)
            replyLater(id, requestId, {});
        else
            *done = true;
    });
    *later = true;
    return *done ? Reply{} : deferred();
}

Reply Broker::setResolvConf(Connection& c, const Request& r) {
    if (!resolvConfHeld_) {
        // What the file holds goes into the journal before anything is written over it.
        ResolvConfFile::Original original;
        if (std::string error = resolvConf_->read(original); !error.empty())
            return failed(error);
        const JournalEntry entry = JournalEntry::ofResolvConf(original.encode());
        if (std::string error = record(entry); !error.empty())
            return failed(error);
        resolvConfHeld_ = entry;
        if (std::string error = resolvConf_->keep(original); !error.empty()) {
            forget(entry);
            resolvConfHeld_.reset();
            return failed(error);
        }
    }
    c.dnsLinks.insert(r.interfaceIndex);
    dnsWanted_[r.interfaceIndex] = DnsWanted{r.servers, true, true, ++dnsOrder_};
    resolvConfLink_ = r.interfaceIndex;
    if (std::string error = resolvConf_->write(r.servers); !error.empty())
        return failed(error); // the claim is recorded: given up with the connection
    log(c.peer,
        "DNS servers of " + interfaceName(r.interfaceIndex) + " written to " + resolvConf_->path());
    return {};
}

void Broker::undoDns(int link, bool linkGone, std::function<void()> then) {
    const auto wanted = dnsWanted_.find(link);
    if (wanted != dnsWanted_.end() && wanted->second.inFile) {
        releaseResolvConf(link);
        if (then)
            then();
        return;
    }
    if (wanted != dnsWanted_.end())
        dnsWanted_.erase(wanted);
    const auto found = findDnsRecord(link);
    // A link that went took its servers with it. Whether resolved still runs is the worker's to
    // find out: asking here would keep the serving thread on the bus.
    if (found == outstanding_.end() || linkGone) {
        if (found != outstanding_.end())
            forget(JournalEntry(*found));
        if (then)
            then();
        return;
    }
    // Forgotten once done: a broker that dies meanwhile gives it back at its next start.
    const JournalEntry entry = *found;
    worker_.post(
        [entry](ResolvedDns& dns) {
            // An adapter gets back what it had, not what resolved would give it on its own (which
            // forgets what the machine's network configuration set there).
            return entry.savedDns ? dns.restoreLink(entry.interfaceIndex, *entry.savedDns)
                                  : dns.revertLink(entry.interfaceIndex);
        },
        [this, entry, then = std::move(then)](const std::string& error) {
            // A resolved that stopped has forgotten the link anyway.
            if (!error.empty())
                std::fprintf(stderr, "vantor-netd: DNS of link %d not given back: %s\n",
                             entry.interfaceIndex, error.c_str());
            forget(entry);
            if (then)
                then();
        });
}

std::vector<JournalEntry>::iterator Broker::findDnsRecord(int link) {
    return std::find_if(outstanding_.begin(), outstanding_.end(), [&](const JournalEntry& e) {
        return e.kind == JournalEntry::Kind::Dns && e.interfaceIndex == link;
    });
}

void Broker::recoverDns(const JournalEntry& entry) {
    outstanding_.push_back(entry);
    worker_.post(
        [entry](ResolvedDns& dns) {
            return entry.savedDns ? dns.restoreLink(entry.interfaceIndex, *entry.savedDns)
                                  : dns.revertLink(entry.interfaceIndex);
        },
        [this, entry](const std::string& error) {
            // A resolved that does not run has forgotten every link: nothing is left to give.
            if (!error.empty())
                std::fprintf(stderr, "vantor-netd: DNS of link %d not given back: %s\n",
                             entry.interfaceIndex, error.c_str());
            forget(entry);
        });
}

void Broker::releaseResolvConf(int link) {
    dnsWanted_.erase(link);
    if (resolvConfLink_ != link)
        return;
    const DnsWanted* next = nullptr;
    int nextLink = 0;
    for (const auto& [index, wanted] : dnsWanted_)
        if (wanted.inFile && (!next || wanted.order > next->order)) {
            next = &wanted;
            nextLink = index;
        }
    if (next) {
        resolvConfLink_ = nextLink;
        if (std::string error = resolvConf_->write(next->servers); !error.empty())
            std::fprintf(stderr, "vantor-netd: %s\n", error.c_str());
        return;
    }
    resolvConfLink_ = 0;
    if (!resolvConfHeld_)
        return;
    putBackResolvConf(resolvConfHeld_->saved);
    forget(*resolvConfHeld_);
    resolvConfHeld_.reset();
}

void Broker::putBackResolvConf(const std::string& saved) {
    const auto original = ResolvConfFile::Original::decode(saved);
    if (!resolvConf_ || !original) {
        std::fprintf(stderr, "vantor-netd: the resolver file's original %s\n",
                     resolvConf_ ? "cannot be read from the journal" : "has nowhere to go");
        return;
    }
    if (std::string error = resolvConf_->restore(*original); !error.empty())
        std::fprintf(stderr, "vantor-netd: %s\n", error.c_str());
    else
        std::fprintf(stderr, "vantor-netd: %s put back as it was\n", resolvConf_->path().c_str());
}

void Broker::resolverStarted() {
    int asked = 0;
    for (const auto& [link, wanted] : dnsWanted_) {
        if (wanted.inFile)
            continue;
        const int index = link;
        const std::vector<Ipv4> servers = wanted.servers;
        const bool tunnel = wanted.tunnel;
        worker_.post([index, servers,
                      tunnel](ResolvedDns& dns) { return dns.setLinkDns(index, servers, tunnel); },
                     [index](const std::string& error) {
                         if (!error.empty())
                             std::fprintf(stderr,
                                          "vantor-netd: DNS servers of link %d not set again: %s\n",
                                          index, error.c_str());
                     });
        ++asked;
    }
    if (asked)
        std::fprintf(stderr, "vantor-netd: resolved started: DNS servers of %d links set again\n",
                     asked);
}

void Broker::resolvConfTouched() {
    if (!resolvConf_ || !resolvConf_->replacedByOther() || resolvConfLink_ == 0 || !resolvConfHeld_)
        return;
    // What the other program wrote is what the system wants once the tunnel is gone; a file
    // only taken away replaces nothing, and what was there before still comes back.
    ResolvConfFile::Original now;
    if (resolvConf_->read(now).empty() && now.kind != ResolvConfFile::Original::Kind::Absent) {
        const JournalEntry entry = JournalEntry::ofResolvConf(now.encode());
        if (replaceRecord(*resolvConfHeld_, entry).empty()) {
            resolvConfHeld_ = entry;
            resolvConf_->keep(now);
        }
    }
    const auto wanted = dnsWanted_.find(resolvConfLink_);
    if (wanted == dnsWanted_.end())
        return;
    if (std::string error = resolvConf_->write(wanted->second.servers); !error.empty())
        std::fprintf(stderr, "vantor-netd: %s\n", error.c_str());
    else
        std::fprintf(stderr, "vantor-netd: %s was replaced; the tunnel's servers written again\n",
                     resolvConf_->path().c_str());
}

Reply Broker::keepDns(Connection& c) {
    // Nothing a caller changed outlives its connection any more: an adapter's servers would
    // otherwise stay the caller's choice for everyone on the machine. The user's choice lives on
    // in the settings, and is set again by the next run that connects.
    if (!c.dnsLinks.empty())
        log(c.peer, "DNS changes are kept for the life of the connection only");
    return {};
}

} // namespace vantor::netd
