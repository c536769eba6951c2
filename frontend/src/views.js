import { T } from './texts.js';

// The page's views, as the top bar offers them; the first is shown at start.
export const VIEWS = [
  { id: 'service', label: T.views.service },
  { id: 'prompts', label: T.views.prompts },
];
