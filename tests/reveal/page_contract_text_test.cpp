/*
 * Pins the two scripts the shell sends to pages, the readiness probe and the loading-error script,
 * to fixed texts, so that any change to either one fails here and must be matched on the server's
 * pages.
 */
#include <gtest/gtest.h>

#include "src/page_contract.hpp"

namespace {

// The texts the research server's pages are written against, character for character.
constexpr std::string_view expected_probe =
    R"js((() => {const r=document.documentElement,p=location.pathname;return {path:p,ready:p==='/index.html'?r.dataset.startup==='ready'||r.dataset.startup==='error':p==='/belvorin-access.html'&&(r.dataset.accessState==='ready'||r.dataset.accessState==='error'),state:r.dataset.startup||r.dataset.accessState||'',appearance:document.body?.dataset.appearance||r.dataset.dark||''};})())js";

// Sets both the startup and the access state to error, so the probe reports error on whichever of
// the two pages is loaded.
constexpr std::string_view expected_loading_error =
    R"js(document.documentElement.dataset.startup='error';document.documentElement.dataset.accessState='error';const m=document.getElementById('belvorinStartupMessage')||document.getElementById('accessLoadingMessage');if(m)m.textContent='Belvorin could not finish loading. Reload to try again.';const b=document.getElementById('belvorinStartupRetry')||document.getElementById('accessRetry');if(b){b.hidden=false;b.onclick=()=>location.reload();})js";

TEST(PageContractText, ProbeScriptIsTheFixedText) {
  // The length is checked apart from the text, so a change shows first as a plain size mismatch
  // before the long text comparison.
  EXPECT_EQ(shell::PAGE_PROBE_SCRIPT.size(), 374u);
  EXPECT_EQ(shell::PAGE_PROBE_SCRIPT, expected_probe);
}

TEST(PageContractText, LoadingErrorScriptIsTheFixedText) {
  EXPECT_EQ(shell::LOADING_ERROR_SCRIPT.size(), 436u);
  EXPECT_EQ(shell::LOADING_ERROR_SCRIPT, expected_loading_error);
}

}  // namespace
