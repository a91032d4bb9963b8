import { AppPlaceholder } from "../components/AppPlaceholder";

export function App() {
  return (
    <main className="app-shell" data-testid="app-shell">
      <AppPlaceholder />
    </main>
  );
}
