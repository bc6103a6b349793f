// Page entry: renders the pairing screen into #root.

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ConnectorApp } from "./ConnectorApp";
import "./styles.css";

const rootElement = document.getElementById("root");
if (!rootElement) {
  throw new Error("Root element not found");
}
createRoot(rootElement).render(
  <StrictMode>
    <ConnectorApp />
  </StrictMode>,
);
