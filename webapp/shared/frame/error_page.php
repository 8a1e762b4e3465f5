<?php

declare(strict_types=1);

namespace Quorix\Web\Frame;

use Quorix\Web\Broker\BrokerError;
use Quorix\Web\Broker\BrokerFailure;
use Twig\Environment;

const PLAIN_FAILURE = "Something went wrong on the server; please try again later.\n";

/** The title and message a visitor sees for a failed exchange with the server. */
function brokerErrorPage(BrokerError $error): Page
{
    $title = match ($error->failure) {
        BrokerFailure::ConnectFailed => 'The server is not available',
        BrokerFailure::TimedOut => 'The server took too long',
        BrokerFailure::EmptyReply, BrokerFailure::MalformedReply => 'The server gave no answer',
        BrokerFailure::Refused => 'This action is not allowed',
        BrokerFailure::Unencodable => 'The form could not be sent',
    };
    return errorPage($title, $error->getMessage(), $error->failure->httpStatus());
}

function errorPage(string $title, string $message, int $status): Page
{
    return Page::render('error.html.twig', ['title' => $title, 'message' => $message], $status);
}

/**
 * The last resort when even the error template cannot be rendered: plain
 * escaped text, so the visitor never gets a blank page.
 */
function renderOrPlain(Environment $twig, Page $page): string
{
    try {
        return $twig->render((string) $page->template, $page->vars);
    } catch (\Throwable $e) {
        error_log('quorix webapp: rendering ' . $page->template . ' failed: ' . $e->getMessage());
        http_response_code(500);
        header('Content-Type: text/plain; charset=utf-8');
        return PLAIN_FAILURE;
    }
}
