import "./shell/style.css";
import { installBundleState, startApp } from "./shell/startup";

installBundleState();
startApp();
