// What a screen reader is told. Runs in the page (Playwright's evaluate, or a
// WebDriver script as `(${record_announcements})()`): from then on, the text of
// every node added inside a live region (the error toast's role "alert", the
// plain toast's "status"), and of every text changed there, is collected in
// window.__announced.
export function record_announcements() {
  window.__announced = [];
  const in_live_region = (node) =>
    (node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement)?.closest('[role="alert"], [role="status"]');
  new MutationObserver((records) => {
    for (const record of records) {
      const nodes = record.type === "characterData" ? [record.target] : [...record.addedNodes];
      for (const node of nodes) if (in_live_region(node)) window.__announced.push(node.textContent.trim());
    }
  }).observe(document.getElementById("app"), { childList: true, subtree: true, characterData: true });
}
