// The loopback service: a small HTTP/1.1 server over POSIX sockets, enough for
// one POST with a Content-Length body per connection.
#include "ValmoraStub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <pugixml.hpp>
#include <stdexcept>

#include "rtl/CodePage.h"

namespace valmora_stub {

namespace {

constexpr char kPath[] = "/webinterface.php?dialog=v2";
constexpr char kDeclaration[] = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// A head that grows past this size without its blank line makes Serve drop the connection
// unanswered.
constexpr size_t kMaxHead = 64 * 1024;
// A larger Content-Length is answered with 400 before any of the body is read.
constexpr size_t kMaxBody = 16 * 1024 * 1024;

using rtl::SameText;

// Only spaces and tabs are removed; an all-blank value gives the empty string.
std::string Trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// These four replacements are enough for element text and for attribute values in double quotes,
// which is how the replies below use it.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Statuses not listed here get the word "Status" as their reason phrase.
const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 411:
      return "Length Required";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a peer that has gone away return an error here rather than raise SIGPIPE.
    // The loop resends whatever a partial send left over.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The text of the first element of that name in a request body, empty when none.
std::string RequestValue(const std::string& body, const char* name) {
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size())) return {};
  // The //name XPath matches at any depth. An unparsable body gives the empty string, which
  // ParseDay then replaces with its fixed day.
  pugi::xpath_node hit = doc.select_node((std::string("//") + name).c_str());
  return hit ? hit.node().text().get() : std::string();
}

std::string Day(std::chrono::sys_days day) {
  std::chrono::year_month_day ymd(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

std::chrono::sys_days ParseDay(const std::string& text) {
  int y = 0;
  unsigned m = 0, d = 0;
  // Fewer than three numbers, or a date that ok() rejects such as "2024-02-30", falls through to
  // the fixed day below.
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u", &y, &m, &d) == 3) {
    std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m),
                                    std::chrono::day(d)};
    if (ymd.ok()) return std::chrono::sys_days(ymd);
  }
  return std::chrono::sys_days(std::chrono::year(2016) / 9 / 6);
}

}  // namespace

// ---- Request and Reply ----------------------------------------------------------

std::string Request::Header(std::string_view name) const {
  // Names are compared without regard to case and the first match wins, so an absent header and an
  // empty one look the same.
  for (const auto& [key, value] : Headers)
    if (SameText(key, name)) return value;
  return {};
}

int Request::HeaderCount(std::string_view name) const {
  int n = 0;
  for (const auto& header : Headers) n += SameText(header.first, name) ? 1 : 0;
  return n;
}

// Yields the name attribute of valmora/action, or empty when the body does not parse or that path
// is missing.
std::string Request::Action() const {
  pugi::xml_document doc;
  if (!doc.load_buffer(Body.data(), Body.size())) return {};
  return doc.child("valmora").child("action").attribute("name").value();
}

Reply Reply::Xml(std::string body, int status) {
  Reply r;
  r.Status = status;
  r.Body = std::move(body);
  return r;
}

Reply Reply::Fault(std::string_view text, int status) {
  return Xml(std::string(kDeclaration) +
                 "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                 "<soap:Body><soap:Fault><faultcode>soap:Server</faultcode><faultstring>" +
                 Escaped(text) + "</faultstring></soap:Fault></soap:Body></soap:Envelope>",
             status);
}

Reply Reply::Error(std::string_view type, std::string_view code, std::string_view text) {
  return Xml(std::string(kDeclaration) + "<valmora><errors><Error Type=\"" + Escaped(type) +
             "\" Code=\"" + Escaped(code) + "\">" + Escaped(text) + "</Error></errors></valmora>");
}

Reply Reply::Bookings(const std::vector<BookingItem>& items) { return Xml(BookingReplyXml(items)); }

Reply Reply::Html(std::string body, int status) {
  Reply r = Xml(std::move(body), status);
  r.ContentType = "text/html";
  return r;
}

Reply Reply::Empty(int status) { return Xml(std::string(), status); }

// Serve records the request and then closes the connection without sending anything.
Reply Reply::Closed() {
  Reply r;
  r.CloseWithoutReply = true;
  return r;
}

// Serve waits this long after recording the request; Stop ends the wait early, and then nothing is
// sent.
Reply Reply::After(std::chrono::milliseconds delay) const {
  Reply r = *this;
  r.Delay = delay;
  return r;
}

// With no Content-Length, only the connection's close marks the end of the body.
Reply Reply::WithoutLength() const {
  Reply r = *this;
  r.SendLength = false;
  return r;
}

Reply CannedReply(const Request& request) {
  std::string action = request.Action();
  if (action == "setAllotments" || action == "setRates")
    return Reply::Xml(std::string(kDeclaration) + "<valmora><action name=\"" + action +
                      "\"><status>ok</status></action></valmora>");
  if (action == "getBookingsIncDetails") {
    // Both canned bookings are placed relative to the request's start_date.
    std::chrono::sys_days start = ParseDay(RequestValue(request.Body, "start_date"));
    // sys_days counts whole days, so this is midnight of the day a week before start, in seconds;
    // the first booking uses this form for Created and the second uses date text.
    auto epoch = std::chrono::duration_cast<std::chrono::seconds>(
                     (start - std::chrono::days(7)).time_since_epoch())
                     .count();
    auto canned = [](std::string id, std::string created, std::string roomId,
                     std::chrono::sys_days arrival, int nights, std::string first,
                     std::string last) {
      BookingItem item;
      item.Id = std::move(id);
      item.Created = std::move(created);
      item.RoomId = std::move(roomId);
      item.Arrival = arrival;
      item.Departure = arrival + std::chrono::days(nights);
      // 120 per night: 2 nights give "240".
      item.PriceTotal = std::to_string(120 * nights);
      item.Comments = "Booked through the stand-in service";
      item.FirstName = std::move(first);
      item.LastName = std::move(last);
      item.Email = "guest@example.org";
      item.Phone = "+1 555 0100";
      item.Address = "1 Harbour Road";
      return item;
    };
    // LB-1001 arrives on start for 2 nights; LB-1002 arrives a day later for 3 nights and was
    // created 3 days before start.
    return Reply::Bookings(
        {canned("LB-1001", std::to_string(epoch), "DBL", start, 2, "Ada", "Lindqvist"),
         canned("LB-1002", Day(start - std::chrono::days(3)), "SGL", start + std::chrono::days(1),
                3, "Oskar", "Brandt")});
  }
  return Reply::Fault("Unknown action '" + action + "'");
}

// ---- Booking replies -----------------------------------------------------------

std::string BookingReplyXml(const std::vector<BookingItem>& items) {
  // The text lambda skips empty strings, so the element is left out. Numeric fields always appear
  // because to_string never yields empty text, and day skips an unset date.
  std::string xml = std::string(kDeclaration) + "<valmora><bookings>";
  auto text = [&xml](const char* name, const std::string& value) {
    if (value.empty()) return;
    xml += '<';
    xml += name;
    xml += '>';
    xml += Escaped(value);
    xml += "</";
    xml += name;
    xml += '>';
  };
  auto day = [&text](const char* name, const std::optional<std::chrono::sys_days>& value) {
    if (value) text(name, Day(*value));
  };
  for (const BookingItem& item : items) {
    xml += "<item>";
    text("id", item.Id);
    text("created", item.Created);
    text("status", item.Status);
    text("modified", std::to_string(item.Modified));
    text("room_id", item.RoomId);
    text("rooms_count", std::to_string(item.RoomsCount));
    day("start_date", item.Arrival);
    day("end_date", item.Departure);
    text("price_total", item.PriceTotal);
    text("channel_name", item.ChannelName);
    text("adults", std::to_string(item.Adults));
    text("children", std::to_string(item.Children));
    text("comments", item.Comments);
    text("first_name", item.FirstName);
    text("last_name", item.LastName);
    text("email", item.Email);
    text("phone", item.Phone);
    text("address", item.Address);
    xml += "</item>";
  }
  return xml + "</bookings></valmora>";
}

namespace {

// The names and channels include multibyte UTF-8 and characters such as quote, '&', '<' and '>',
// so the replies exercise the escaping and the decoding of what reads them.
constexpr const char* kFirstNames[] = {"Ada",  "Oskar",        "Mette", "J\xC3\xBCrgen",
                                       "Ines", "Tom\xC3\xA1s", "Yuki",  "Amara"};
constexpr const char* kLastNames[] = {"Lindqvist", "Brandt",   "O'Neill",      "M\xC3\xBCller",
                                      "Rossi",     "Nakamura", "Smith & Sons", "Okafor"};
constexpr const char* kChannels[] = {"Loopback channel", "Direct", "Travel <partner>"};

}  // namespace

// days and maxNights are raised to at least 1, so no Below call in Stay gets a zero bound.
BookingGenerator::BookingGenerator(uint32_t seed, std::vector<std::string> roomIds,
                                   std::chrono::sys_days firstArrival, int days, int maxNights)
    : FRandom(seed),
      FRoomIds(std::move(roomIds)),
      FFirst(firstArrival),
      FDays(std::max(days, 1)),
      FMaxNights(std::max(maxNights, 1)) {
  if (FRoomIds.empty()) throw std::invalid_argument("BookingGenerator needs room IDs");
}

uint32_t BookingGenerator::Below(uint32_t bound) {
  // The engine's distributions differ between standard libraries; a plain
  // modulus of the specified Mersenne twister keeps a seed's bookings fixed.
  return static_cast<uint32_t>(FRandom() % bound);
}

// The order of the draws fixes every later value for a seed. Adding or moving a draw changes all
// the bookings that follow it.
void BookingGenerator::Stay(BookingItem& item) {
  int nights = 1 + static_cast<int>(Below(static_cast<uint32_t>(FMaxNights)));
  item.Arrival = FFirst + std::chrono::days(Below(static_cast<uint32_t>(FDays)));
  item.Departure = *item.Arrival + std::chrono::days(nights);
  item.RoomId = FRoomIds[Below(static_cast<uint32_t>(FRoomIds.size()))];
  item.Adults = 1 + static_cast<int>(Below(3));
  item.Children = static_cast<int>(Below(3));
  // A nightly rate of 80.00 to 199.50 in steps of 0.50.
  int64_t cents = static_cast<int64_t>(nights) * (8000 + 50 * Below(240));
  char price[32];
  std::snprintf(price, sizeof price, "%lld.%02lld", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  item.PriceTotal = price;
}

const BookingItem& BookingGenerator::Latest(const std::string& id) const {
  auto it = FIssued.find(id);
  if (it == FIssued.end()) throw std::invalid_argument("Booking '" + id + "' was never issued");
  return it->second;
}

BookingItem BookingGenerator::New() {
  BookingItem item;
  ++FSerial;
  char id[32];
  // The first booking is "VM-000001".
  std::snprintf(id, sizeof id, "VM-%06d", FSerial);
  item.Id = id;
  Stay(item);
  // Both date forms of the service, in turn.
  std::chrono::sys_days booked = *item.Arrival - std::chrono::days(1 + Below(60));
  item.Created = FSerial % 2 == 0 ? std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                       booked.time_since_epoch())
                                                       .count() +
                                                   Below(86400))
                                  : Day(booked);
  item.FirstName = kFirstNames[Below(std::size(kFirstNames))];
  item.LastName = kLastNames[Below(std::size(kLastNames))];
  item.ChannelName = kChannels[Below(std::size(kChannels))];
  item.Email = "guest" + std::to_string(FSerial) + "@example.org";
  item.Phone = "+1 555 " + std::to_string(1000 + FSerial % 9000);
  item.Address = std::to_string(1 + Below(200)) + " Harbour Road";
  item.Comments = Below(4) == 0 ? "Late arrival, \"quiet\" room please" : "";
  // FIssued keeps the latest version of each ID for Modify, Cancel and Repeat. FOrder keeps the
  // order of issue for Mix.
  FIssued[item.Id] = item;
  FOrder.push_back(item.Id);
  return item;
}

BookingItem BookingGenerator::Modify(const std::string& id) {
  BookingItem item = Latest(id);
  // A new stay, room and price under the same ID and guest, with Modified set to 1.
  Stay(item);
  item.Modified = 1;
  FIssued[id] = item;
  return item;
}

BookingItem BookingGenerator::Cancel(const std::string& id) {
  BookingItem item = Latest(id);
  item.Status = "cancelled";
  item.Modified = 0;
  FIssued[id] = item;
  return item;
}

// The latest version as issued, unchanged, including any earlier modification or cancellation.
BookingItem BookingGenerator::Repeat(const std::string& id) { return Latest(id); }

std::vector<BookingItem> BookingGenerator::Mix(int fresh, int modified, int cancelled,
                                               int repeated) {
  // Earlier bookings in a random order, each used once.
  std::vector<std::string> earlier = FOrder;
  // A Fisher–Yates shuffle. take walks the shuffled list, so each earlier booking is used by at
  // most one of modified, cancelled and repeated, and requests beyond what exists are cut short.
  // With 3 earlier bookings, Mix(2, 2, 2, 2) yields 2 modified, 1 cancelled, 0 repeated and 2 new,
  // 5 in all.
  for (size_t i = earlier.size(); i > 1; --i)
    std::swap(earlier[i - 1], earlier[Below(static_cast<uint32_t>(i))]);
  std::vector<BookingItem> items;
  size_t next = 0;
  auto take = [&](int count, BookingItem (BookingGenerator::*make)(const std::string&)) {
    for (int i = 0; i < count && next < earlier.size(); ++i)
      items.push_back((this->*make)(earlier[next++]));
  };
  take(modified, &BookingGenerator::Modify);
  take(cancelled, &BookingGenerator::Cancel);
  take(repeated, &BookingGenerator::Repeat);
  // New bookings come after the copy of FOrder, so none of them is modified, cancelled or repeated
  // in the same mix.
  for (int i = 0; i < fresh; ++i) items.push_back(New());
  // The final shuffle interleaves the kinds so their order is not fixed.
  for (size_t i = items.size(); i > 1; --i)
    std::swap(items[i - 1], items[Below(static_cast<uint32_t>(i))]);
  return items;
}

// ---- Server -----------------------------------------------------------------

Server::Server(uint16_t port) {
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListen < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Binds to loopback only. Port 0 lets the system choose, and getsockname reads the chosen port
  // back into addr.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(FListen, 16) != 0 ||
      ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::string why = std::strerror(errno);
    ::close(FListen);
    if (FWake[0] >= 0) ::close(FWake[0]);
    if (FWake[1] >= 0) ::close(FWake[1]);
    throw std::runtime_error("Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
  }
  FPort = ntohs(addr.sin_port);
  // The thread starts last, once the socket, the pipe and the port are all set.
  FThread = std::thread([this] { Run(); });
}

Server::~Server() { Stop(); }

std::string Server::Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + kPath; }

// Used for every request with this action whenever no queued reply is waiting.
void Server::SetReply(const std::string& action, Reply reply) {
  std::lock_guard guard(FLock);
  FScripted[action] = std::move(reply);
}

// Queued replies are used once each, in order, before any scripted or canned reply.
void Server::QueueReply(Reply reply) {
  std::lock_guard guard(FLock);
  FQueue.push_back(std::move(reply));
}

void Server::SetReadTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard guard(FLock);
  FReadTimeout = timeout;
}

std::vector<Request> Server::Requests() const {
  std::lock_guard guard(FLock);
  return FRequests;
}

void Server::Stop() {
  {
    std::lock_guard guard(FLock);
    // A second call returns here once the thread has been joined; the descriptors set to -1 below
    // keep a repeated close from happening.
    if (FStopping && !FThread.joinable()) return;
    FStopping = true;
  }
  // Wakes a Serve that is waiting out a reply's Delay.
  FStopped.notify_all();
  char byte = 1;
  // The byte is never read, so the pipe stays readable and every later WaitReadable returns false
  // at once, ending Run and any read in progress.
  [[maybe_unused]] ssize_t n = ::write(FWake[1], &byte, 1);
  if (FThread.joinable()) FThread.join();
  for (int* fd : {&FListen, &FWake[0], &FWake[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool Server::WaitReadable(int fd, int timeoutMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {FWake[0], POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    // False on timeout, on a poll error, or when Stop has written to the pipe. True also on hangup
    // or error, so the recv that follows reports it.
    if (n <= 0 || (fds[1].revents & POLLIN)) return false;
    return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
}

void Server::Run() {
  // Connections are served one at a time on this thread; a failed accept is skipped.
  while (WaitReadable(FListen)) {
    int connection = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Serve(connection);
    ::close(connection);
  }
}

Reply Server::Choose(const Request& request) {
  std::lock_guard guard(FLock);
  // Precedence: queued reply, then the reply scripted for the action, then CannedReply.
  if (!FQueue.empty()) {
    Reply r = std::move(FQueue.front());
    FQueue.pop_front();
    return r;
  }
  auto scripted = FScripted.find(request.Action());
  if (scripted != FScripted.end()) return scripted->second;
  return CannedReply(request);
}

void Server::Serve(int connection) {
  std::chrono::steady_clock::time_point deadline;
  {
    std::lock_guard guard(FLock);
    // The deadline is taken once, so the timeout covers the whole request rather than each read.
    deadline = std::chrono::steady_clock::now() + FReadTimeout;
  }
  std::string data;
  // The whole request must arrive before the deadline, however it trickles in.
  auto readMore = [&]() {
    // Rounding up keeps a remainder below a millisecond from becoming a zero poll timeout. The
    // clamp keeps the value within poll's int.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 ||
        !WaitReadable(connection, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX))))
      return false;
    char buffer[8192];
    ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
    return true;
  };

  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    // An oversized head, a timeout, a closed peer or Stop drops the connection without a reply or
    // a record.
    if (data.size() > kMaxHead || !readMore()) return;
  }

  Request request;
  std::string_view head(data.data(), headEnd);
  // The method and target lie between the first two spaces of the request line; a line with fewer
  // spaces drops the connection.
  size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return;
  request.Method = std::string(line.substr(0, sp1));
  request.Target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  while (lineEnd != std::string_view::npos) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view field = head.substr(
        start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
    size_t colon = field.find(':');
    // Lines without a colon are skipped; header names are kept as sent.
    if (colon == std::string_view::npos) continue;
    request.Headers.emplace_back(std::string(field.substr(0, colon)),
                                 Trimmed(field.substr(colon + 1)));
  }

  Reply reply;
  std::string lengthText = request.Header("Content-Length");
  // A missing or non-numeric Content-Length gives 0, that is, an empty body.
  size_t length = lengthText.empty() ? 0 : std::strtoull(lengthText.c_str(), nullptr, 10);
  // Only Content-Length bodies are read, so any Transfer-Encoding is answered with 411. The
  // request is still recorded, with an empty body.
  if (!request.Header("Transfer-Encoding").empty()) {
    reply = Reply::Empty(411);
  } else if (length > kMaxBody) {
    reply = Reply::Empty(400);
  } else {
    size_t bodyStart = headEnd + 4;
    while (data.size() - bodyStart < length) {
      if (!readMore()) return;
    }
    // Bytes after the declared length are ignored.
    request.Body = data.substr(bodyStart, length);
    reply = Choose(request);
  }
  if (!reply.CloseWithoutReply) {
    // A reply closed without an answer leaves these at the Request defaults.
    request.ReplyStatus = reply.Status;
    request.ReplyBody = reply.Body;
  }
  {
    std::unique_lock guard(FLock);
    // The request is recorded before any delay, so Requests() shows it while its reply is still
    // held back.
    FRequests.push_back(request);
    if (reply.Delay.count() > 0) {
      FStopped.wait_for(guard, reply.Delay, [this] { return FStopping; });
      if (FStopping) return;
    }
  }
  if (reply.CloseWithoutReply) return;
  // Connection: close matches Run, which closes the socket as soon as Serve returns.
  std::string answer =
      "HTTP/1.1 " + std::to_string(reply.Status) + " " + Reason(reply.Status) +
      "\r\nContent-Type: " + reply.ContentType +
      (reply.SendLength ? "\r\nContent-Length: " + std::to_string(reply.Body.size())
                        : std::string()) +
      "\r\nConnection: close\r\n\r\n" + reply.Body;
  SendAll(connection, answer);
}

}  // namespace valmora_stub
