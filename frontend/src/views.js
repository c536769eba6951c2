import { T } from './texts.js';

// The panel's views, in tab order; ids are stable, labels come from the texts.
export const VIEWS = [
  { id: 'service', label: T.views.service },
  { id: 'console', label: T.views.console },
  { id: 'prompts', label: T.views.prompts },
];
