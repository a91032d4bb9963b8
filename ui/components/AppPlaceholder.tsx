import logo from "../assets/256x256.png";
import doubaoAvatar from "../assets/doubao-avatar.png";

/** Stands in for the content frame until the site views take it over. */
export function AppPlaceholder() {
  return (
    <section className="app-placeholder">
      <img className="app-placeholder-logo" src={logo} alt="" draggable={false} />
      <h1 className="app-placeholder-title">Pellora</h1>
      <img className="app-placeholder-mark" src={doubaoAvatar} alt="豆包" draggable={false} />
    </section>
  );
}
