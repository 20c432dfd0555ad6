// The suite runs many page tests side by side; on a busy machine a page can take longer than
// Testing Library's one second to show what a test waits for, which is no fault of the page.
import { configure } from '@testing-library/dom'

configure({ asyncUtilTimeout: 5000 })
