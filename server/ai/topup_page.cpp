/*
 * Renders the HTML page that shows a device's assistant balance. topupPage picks the content: a
 * 404 page when no balance was given, a no-limits note when unmetered, and otherwise the balance
 * in roubles with either a payment link or a note that payment is not set up. Every value taken
 * from outside passes through htmlEscape, and page() wraps each body in one fixed document whose
 * styles are inline, as the policy header allows.
 */
#include "server/ai/topup_page.h"

#include <cstdio>

#include "common/encoding.h"
#include "server/ai/credits.h"

namespace velmor::server::ai {
namespace {

std::string page(std::string_view body) {
  return "<!doctype html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>VelmorAI: пополнение баланса ИИ-помощника</title>"
         "<style>body{font-family:system-ui,sans-serif;max-width:36rem;margin:3rem auto;padding:0 1rem;"
         "color:#222}.balance{font-size:2rem;font-weight:600}a.pay{display:inline-block;margin-top:1rem;"
         "padding:.6rem 1.2rem;background:#c9a227;color:#111;border-radius:.4rem;text-decoration:none}"
         "</style></head><body>\n" +
         std::string(body) + "</body></html>\n";
}

std::string roubles(int64_t tokens) {
  char buf[64];
  // snprintf truncates to fit buf instead of overflowing it.
  std::snprintf(buf, sizeof buf, "₽%.2f", rubles(tokens));
  return buf;
}

}  // namespace

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Covers the characters that matter in element text and in both single- and double-quoted
  // attributes, so a"b becomes a&quot;b.
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

HttpResponse topupPage(std::string_view deviceId, std::string_view pack, std::optional<int64_t> balanceTokens,
                       bool unlimited, std::string_view topupUrl) {
  HttpResponse r{200, "", "text/html; charset=utf-8", {}};
  // no-store keeps a browser from showing an old balance.
  r.headers.emplace_back("Cache-Control", "no-store");
  // Nothing on the page comes from elsewhere, and it must not be framed by someone else's.
  r.headers.emplace_back("Content-Security-Policy",
                         "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
  if (!balanceTokens) {
    r.status = 404;
    r.body = page("<h1>Устройство не найдено</h1>\n<p>Устройство " + htmlEscape(deviceId) +
                  " не зарегистрировано на этом сервере.</p>\n");
    return r;
  }
  std::string body = "<h1>Баланс ИИ-помощника</h1>\n<p>Устройство " + htmlEscape(deviceId) + "</p>\n";
  if (unlimited) {
    body +=
        "<p class=\"balance\">Без ограничений</p>\n<p>На этом сервере ИИ-помощник не тарифицируется.</p>\n";
  } else {
    body += "<p class=\"balance\">" + htmlEscape(roubles(*balanceTokens)) + "</p>\n" +
            "<p>Тариф: ₽1 за 1 000 токенов. Минимальное пополнение — "
            "₽50.</p>\n";
    if (!topupUrl.empty()) {
      std::string link(topupUrl);
      // Uses '?' when the URL has no query yet and '&' when it does, so an existing query is kept.
      link += link.find('?') == std::string::npos ? '?' : '&';
      link += "device_id=" + percentEncode(deviceId) + "&pack=" + percentEncode(pack);
      // Parameters are percent-encoded for the URL, and then the whole link is HTML-escaped for
      // the attribute, which the browser decodes back.
      body += "<p><a class=\"pay\" href=\"" + htmlEscape(link) +
              "\" rel=\"noopener noreferrer\">Пополнить баланс</a></p>\n";
    } else {
      body += "<p>Оплата на этом сервере не подключена; обратитесь к его администратору.</p>\n";
    }
  }
  r.body = page(body);
  return r;
}

}  // namespace velmor::server::ai
