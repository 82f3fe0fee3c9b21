// Stand-in for the web application: mounts the start screen and, inside the desktop
// host, shows the installed version.

const PRODUCT_NAME = "Dunel Accounting";

function hostInvoke() {
  const host = window.__DUNEL_HOST__;
  return host && typeof host.invoke === "function" ? host.invoke.bind(host) : null;
}

function element(tag, attributes, text) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    node.setAttribute(name, value);
  }
  if (text !== undefined) {
    node.textContent = text;
  }
  return node;
}

async function showInstalledVersion(target) {
  const invoke = hostInvoke();
  if (!invoke) {
    return;
  }
  try {
    const version = await invoke("app_version", {});
    if (typeof version === "string") {
      target.textContent = "v" + version;
    }
  } catch {
    // Without an answer the start screen simply shows no version.
  }
}

function mount(root) {
  const header = element("header", { class: "app-header" });
  header.append(element("img", { src: "/dunel-logo.png", alt: "", class: "app-logo" }));
  header.append(element("h1", { id: "product-name" }, PRODUCT_NAME));
  const version = element("p", { id: "app-version", class: "app-version" });
  root.replaceChildren(header, version);
  document.getElementById("splash")?.remove();
  showInstalledVersion(version);
}

mount(document.getElementById("root"));
