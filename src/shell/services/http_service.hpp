// The pages' HTTP bridge: "plugin:http|fetch", "fetch_send", "fetch_read_body", "fetch_cancel".
//
// fetch tests the address against the command scope of the call's grant before anything is sent,
// then starts the request on a blocking worker; fetch_send answers with the response head once it
// is known (after redirects), fetch_read_body streams the body through the page's channel as
// {"data": <base64>} messages followed by {"end": true}. Failures reach the page as libcurl's own
// error text. Request headers are never logged: they carry the pages' signed-request tokens.
#pragma once

#include "manifest/access_control.hpp"
#include "shell/service.hpp"

namespace vellora_launcher::shell::services {

// `acl`: the record whose scopes fetch applies; nullptr means the calling application's manifest.
ServiceHandler make_http_service(const manifest::AccessControl* acl = nullptr);

}  // namespace vellora_launcher::shell::services
