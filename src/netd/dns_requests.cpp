// The requests that change which DNS servers a link uses, through systemd-resolved or, where none
// runs, the resolver file, and how those changes are given back.
#include "netd/broker.h"
#include "netd/resolv_conf_file.h"
#include "netd/resolved_dns.h"

#include <algorithm>
#include <cstdio>
#include <net/if.h>

namespace vantor::netd {

namespace {

bool isUnicast(Ipv4 address) {
    const unsigned top = address >> 24;
    return top != 0 && top < 224;
}

std::string interfaceName(int index) {
    char name[IF_NAMESIZE] = {};
    if (index <= 0 || !::if_indextoname(static_cast<unsigned>(index), name))
        return {};
    return name;
}

Reply status(Status s, std::string text = {}) {
    Reply reply;
    reply.status = s;
    reply.text = std::move(text);
    return reply;
}

Reply failed(const std::string& text) {
    return status(Status::Failed, text);
}

void log(const Peer& peer, const std::string& what) {
    std::fprintf(stderr, "vantor-netd: uid %u pid %d: %s\n", static_cast<unsigned>(peer.uid),
                 static_cast<int>(peer.pid), what.c_str());
}

} // namespace

Reply Broker::setDns(Connection& c, const Request& r) {
    if (r.servers.empty() || r.servers.size() > MaxDnsServers ||
        !std::all_of(r.servers.begin(), r.servers.end(), isUnicast))
        return status(Status::Invalid, "one to eight unicast IPv4 servers");
    if (r.interfaceIndex <= 0 || interfaceName(r.interfaceIndex).empty())
        return status(Status::Invalid, "no interface has that index");
    if (heldByOther(c, r.interfaceIndex) || dnsHeldByOther(c, r.interfaceIndex))
        return status(Status::NotYours, "another connection holds that link");
    if (!c.dnsLinks.contains(r.interfaceIndex) &&
        c.dnsLinks.size() >= limits_.dnsLinksPerConnection)
        return status(Status::Exhausted);
    // Our own tunnel answers every name; an adapter keeps its routing of names as it is.
    const bool tunnel = c.tuns.contains(r.interfaceIndex);
    const auto wanted = dnsWanted_.find(r.interfaceIndex);
    const bool inFile = wanted != dnsWanted_.end() && wanted->second.inFile;
    if (inFile || !dns_.available()) {
        // Without resolved only the tunnel's servers have a place: the one resolver file.
        if (tunnel && resolvConf_)
            return setResolvConf(c, r);
        return status(Status::Unavailable);
    }
    if (!c.dnsLinks.contains(r.interfaceIndex)) {
        const JournalEntry entry = JournalEntry::ofDns(r.interfaceIndex);
        if (std::string error = record(entry); !error.empty())
            return failed(error);
        c.dnsLinks.insert(r.interfaceIndex);
    }
    dnsWanted_[r.interfaceIndex] = DnsWanted{r.servers, tunnel, false, ++dnsOrder_};
    if (std::string error = dns_.setLinkDns(r.interfaceIndex, r.servers, tunnel); !error.empty())
        return failed(error); // recorded: reverted with the connection
    log(c.peer, "DNS servers of " + interfaceName(r.interfaceIndex) + " set");
    return {};
}

Reply Broker::revertDns(Connection& c, int index) {
    if (!c.dnsLinks.contains(index))
        return status(Status::NotYours, "this connection changed no DNS servers of that link");
    c.dnsLinks.erase(index);
    undoDns(index);
    return {};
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

void Broker::undoDns(int link, bool linkGone) {
    const auto wanted = dnsWanted_.find(link);
    if (wanted != dnsWanted_.end() && wanted->second.inFile) {
        releaseResolvConf(link);
        return;
    }
    if (wanted != dnsWanted_.end())
        dnsWanted_.erase(wanted);
    // A link that went took its servers with it.
    if (!linkGone && dns_.available())
        dns_.revertLink(link);
    forget(JournalEntry::ofDns(link));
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
    int told = 0;
    for (const auto& [link, wanted] : dnsWanted_) {
        if (wanted.inFile)
            continue;
        if (std::string error = dns_.setLinkDns(link, wanted.servers, wanted.tunnel);
            !error.empty())
            std::fprintf(stderr, "vantor-netd: DNS servers of link %d not set again: %s\n", link,
                         error.c_str());
        else
            ++told;
    }
    if (told)
        std::fprintf(stderr, "vantor-netd: resolved started: DNS servers of %d links set again\n",
                     told);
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
    // The user's choice of servers for an adapter stays after the program ends; those of our
    // own tunnels go with them anyway.
    for (auto link = c.dnsLinks.begin(); link != c.dnsLinks.end();) {
        if (c.tuns.contains(*link)) {
            ++link;
            continue;
        }
        forget(JournalEntry::ofDns(*link));
        dnsWanted_.erase(*link);
        link = c.dnsLinks.erase(link);
    }
    return {};
}

} // namespace vantor::netd
