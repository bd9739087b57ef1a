// Waits of the testing library (findBy…, waitFor) get 5 s instead of 1 s:
// CTest runs this suite beside the native tests, and on a busy two-core
// machine a fetch and its render can take longer than a second.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 5000 });
