// The colour theme: light or dark as the system sets it (prefers-color-scheme), or as chosen
// with the switch in the header; the choice stays in local storage. style.css holds both
// palettes; this module only sets data-theme on the root element and labels the switch.
const STORAGE_KEY = 'brisel.theme';
const system = window.matchMedia('(prefers-color-scheme: dark)');

const stored = () => {
  try { return localStorage.getItem(STORAGE_KEY); } catch { return null; }
};

// The theme in force: the stored choice, else the system's.
export const currentTheme = () => stored() || (system.matches ? 'dark' : 'light');

function apply() {
  const choice = stored();
  if (choice) document.documentElement.dataset.theme = choice;
  else delete document.documentElement.dataset.theme;
  const button = document.getElementById('theme-toggle');
  if (!button) return;
  const dark = currentTheme() === 'dark';
  button.textContent = dark ? '☀ Hell' : '☾ Dunkel';
  button.setAttribute('aria-pressed', String(dark));
  button.title = `${dark ? 'Helles' : 'Dunkles'} Farbschema verwenden${choice ? '' : ' (jetzt wie im System eingestellt)'}`;
}

// Switches to the other theme; going back to the system's theme forgets the choice.
export function toggleTheme() {
  const next = currentTheme() === 'dark' ? 'light' : 'dark';
  try {
    if (next === (system.matches ? 'dark' : 'light')) localStorage.removeItem(STORAGE_KEY);
    else localStorage.setItem(STORAGE_KEY, next);
  } catch {
    document.documentElement.dataset.theme = next;
  }
  apply();
}

system.addEventListener('change', apply);
document.getElementById('theme-toggle')?.addEventListener('click', toggleTheme);
apply();
