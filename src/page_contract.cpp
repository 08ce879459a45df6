/*
 * Holds the texts of the two page scripts that the header declares.
 */
#include "src/page_contract.hpp"

namespace shell {

// An arrow function that is called at once and returns the probe's object. state prefers
// data-startup over data-access-state, and appearance prefers the body's data-appearance over the
// root's data-dark. Each falls back to an empty string.
const std::string_view PAGE_PROBE_SCRIPT =
    "(() => {const r=document.documentElement,p=location.pathname;return "
    "{path:p,ready:p==='/index.html'?r.dataset.startup==='ready'||r.dataset.startup==='error':"
    "p==='/belvorin-access.html'&&(r.dataset.accessState==='ready'||r.dataset.accessState==="
    "'error'),state:r.dataset.startup||r.dataset.accessState||'',appearance:document.body?."
    "dataset.appearance||r.dataset.dark||''};})()";

// Sets both state attributes to error whichever page is loaded, then uses whichever message and
// retry elements exist, skipping any that is missing.
const std::string_view LOADING_ERROR_SCRIPT =
    "document.documentElement.dataset.startup='error';document.documentElement.dataset."
    "accessState='error';const m=document.getElementById('belvorinStartupMessage')||document."
    "getElementById('accessLoadingMessage');if(m)m.textContent='Belvorin could not finish "
    "loading. Reload to try again.';const b=document.getElementById('belvorinStartupRetry')||"
    "document.getElementById('accessRetry');if(b){b.hidden=false;b.onclick=()=>location.reload();"
    "}";

}  // namespace shell
