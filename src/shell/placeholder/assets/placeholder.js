// Asks the back end for its version through whichever bridge carries this page.
const status = document.getElementById("status");

async function invoke(cmd, args) {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
  if (handler) {
    const reply = await handler.postMessage({ cmd, args });
    const envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
    if (!envelope.ok) throw envelope.error;
    return envelope.value;
  }
  const params = new URLSearchParams(location.search);
  let token = params.get("token");
  if (token) {
    sessionStorage.setItem("quorvel.token", token);
    history.replaceState(null, "", location.pathname + location.hash);
  } else {
    token = sessionStorage.getItem("quorvel.token");
  }
  const response = await fetch(`/ipc/${cmd}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const body = await response.json();
  if (!response.ok) throw body;
  return body;
}

invoke("plugin:app.version", {})
  .then((version) => {
    status.textContent = `Back end ${version} is answering.`;
  })
  .catch((error) => {
    status.textContent = `The back end did not answer: ${JSON.stringify(error)}`;
  });
