// Entry point: the stored appearance goes on before anything is drawn, so a
// dark page never flashes light.
import { render } from 'preact';
import './styles.css';
import { App } from './App';
import { applyTheme, followSystemTheme, loadTheme } from './settings';

applyTheme(loadTheme());
followSystemTheme();

render(<App />, document.getElementById('root')!);
