import { render } from 'preact';
import './app.css';
import { App } from './App.jsx';
import { createBridge, takeToken } from './bridge.js';
import { createHost } from './host.js';

const host = createHost(createBridge({ token: takeToken() }));
render(<App host={host} />, document.getElementById('app'));
