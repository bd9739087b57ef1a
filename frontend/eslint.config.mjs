// The interface's lint: the layers' import rule, React's rules of hooks, and
// no literal user-visible text in components (texts live in the language
// tables, defineMessages in each folder's messages.ts). Prettier formats.
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";
import layers from "./eslint/layers.mjs";

const SOURCES = ["**/*.ts", "**/*.tsx", "**/*.mts", "**/*.mjs"];

/** Attributes a user reads or hears. */
const SPOKEN_ATTRIBUTES = "title|aria-label|aria-description|placeholder|alt";

const LETTERS = "/\\p{L}/u";
const SPOKEN = `JSXAttribute[name.name=/^(${SPOKEN_ATTRIBUTES})$/]`;
const SHOWN = ["JSXElement", "JSXFragment"].flatMap((parent) => [
  `${parent} > JSXExpressionContainer > Literal[value=${LETTERS}]`,
  `${parent} > JSXExpressionContainer > :matches(ConditionalExpression, LogicalExpression) > Literal[value=${LETTERS}]`,
]);
/** Text a user reads: JSX text, and strings shown as children or spoken attributes. */
const LITERAL_TEXT = [
  `JSXText[value=${LETTERS}]`,
  ...SHOWN,
  `:matches(JSXElement, JSXFragment) > JSXExpressionContainer > BinaryExpression Literal[value=${LETTERS}]`,
  `${SPOKEN} > Literal[value=${LETTERS}]`,
  `${SPOKEN} > JSXExpressionContainer > Literal[value=${LETTERS}]`,
  `${SPOKEN} > JSXExpressionContainer > ConditionalExpression > Literal[value=${LETTERS}]`,
  `${SPOKEN} > JSXExpressionContainer > BinaryExpression Literal[value=${LETTERS}]`,
  `${SPOKEN} > JSXExpressionContainer > TemplateLiteral > TemplateElement[value.raw=${LETTERS}]`,
];
const LITERAL_MESSAGE = "User-visible text comes from the language tables (the folder's messages.ts), not a literal";

export const layersConfig = [
  { ignores: ["dist/**", "node_modules/**", "public/**", "eslint/probes/**"] },
  {
    files: SOURCES,
    languageOptions: { parser: tseslint.parser, parserOptions: { ecmaFeatures: { jsx: true } } },
    // Known here so that the sources' directives about its rules resolve.
    plugins: { layers, "react-hooks": reactHooks },
    rules: { "layers/imports": "error" },
  },
];

export default [
  ...layersConfig,
  { linterOptions: { reportUnusedDisableDirectives: "error" } },
  {
    files: ["**/*.tsx"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "no-restricted-syntax": ["error", ...LITERAL_TEXT.map((selector) => ({ selector, message: LITERAL_MESSAGE }))],
    },
  },
  {
    // Hooks live in plain modules too (player/hooks.ts, the stores' use()).
    files: ["**/*.ts"],
    plugins: { "react-hooks": reactHooks },
    rules: { "react-hooks/rules-of-hooks": "error", "react-hooks/exhaustive-deps": "error" },
  },
  {
    // Tests render their own fixtures' text.
    files: ["**/*.test.tsx", "**/testing/**"],
    rules: { "no-restricted-syntax": "off" },
  },
];
