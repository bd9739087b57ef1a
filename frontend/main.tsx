import "./app/style.css";
import { installBundleState, startApp } from "./app/startup";

installBundleState();
startApp();
