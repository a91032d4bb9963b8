// The page's entry is kept small: its styles now, the shell's code once the frame the page came with is shown.
import "../styles/app.css";
import { startAfterKeptFrame } from "./startupFrame";

const root = document.getElementById("root");
if (root) {
  const served = root.innerHTML;
  startAfterKeptFrame(root, () => void import("./startShell").then(({ startShell }) => startShell(root, served)));
}
